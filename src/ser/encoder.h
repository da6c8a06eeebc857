// The encoder: one Python value to compact JSON text.
//
// `encode` walks the value without recursion. Without a hook, on an
// interpreter with a global lock, no container can change while it is
// written: that call, the common one, takes FixedEncoder (fixed_encoder.h).
// Every other call, with a hook or free-threaded, takes the Encoder below.
//
// The lists, tuples and dicts being written live on an explicit stack of
// `EncodeFrame`s on the heap, so nesting is bounded by memory (and the frame
// bound below), never by the machine stack. Dict keys go to `write_key`,
// numbers to `write_int`/`write_float`, strings to `write_string`, Fragment
// bytes are copied unchanged. The loop holds a reference to the value being
// written and each frame one to its container.
//
// Free-threaded, another thread may change a list or dict at any moment, and
// may drop the last reference to an item it takes out. Inside the container's
// critical section no thread can, so the items are written there, borrowed,
// as long as they are scalars that the module's own code writes (no method or
// function of the interpreter runs, no other lock is taken, so the section is
// never suspended), or lists and dicts found empty; a short list of such
// scalars that is a dict's value is written in a section of its own nested in
// the dict's (write_list_in_section). The first other item is taken with a
// new reference, the section left, and the item written outside it: no
// section is held while the hook runs or a nested container other than such
// a list is written. So a shared value's items cost neither a lock nor a
// count on their objects per item, only per run; only the containers' locks
// are taken, and tuples, which cannot change, need none. In a list, the item
// after a container is fetched without the lock (with a reference of its
// own, as the interpreter reads a list that threads share), so a list of
// containers takes its lock for its first item only. A list that shrinks
// meanwhile ends at its current size; one that grows is written up to the
// size it had when it was opened. With a global lock (and a hook) a list is
// read the same way, its sections being no-ops.
//
// A dict that may change while it is written (by the hook, or by another
// thread on a free-threaded interpreter) is never written with a key twice or
// one dropped:
// - With a hook, its keys are taken: when it is opened (free-threaded) or just
//   before the hook first runs while it is open (with a global lock, nothing
//   else can change it). Entries are still fetched from the dict, each inside
//   its critical section with the checks that every fetch makes, and each key
//   must be the very object the snapshot expects next: a dict whose size or
//   remaining keys changed fails the call with RuntimeError. A value rebound
//   under an unchanged key is written as it is found.
// - Free-threaded without a hook, only other threads can change it. A dict
//   holding its values in its table is walked inside its critical section as
//   above; each time the section is entered again, its size, its table and
//   the table's count of entries must be those it had when it was last left,
//   or the call fails with RuntimeError (dict_entries.h). Any other dict's keys
//   and values are taken when it is opened, inside one critical section, and
//   written from there; before every entry and before the closing brace its
//   size and its table of entries are compared with those it had then (atomic
//   reads, no lock), a change of either failing the call likewise.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "fragment/fragment.h"
#include "module/growable_array.h"
#include "ser/dict_entries.h"
#include "ser/fixed_encoder.h"
#include "ser/open_containers.h"
#include "ser/output_buffer.h"
#include "ser/writer.h"

namespace tamsel {

enum class Quick : uint8_t;  // scalar_items.h

// An open list or tuple. Owns one reference to `container`.
struct SequenceFrame {
  bool is_tuple;
  // Free-threaded: the list's last item was a container, written outside its
  // section. The next one is fetched with PyList_GetItemRef, which reads a
  // list that other threads use without its lock, and written outside
  // likewise; the first scalar so fetched sends the walk back into the
  // section. So the lock's line is not what threads writing one shared list
  // of containers, or a thread changing it, contend for.
  bool fetch_unlocked;
  PyObject* container;
  size_t next_index;       // index of the next item to write
  size_t recorded_length;  // the size when opened; later items are not written
};

// An open dict. Holds `dict` as a sequence frame holds its container. Once
// its frame's `snapshot` is set, what it has yet to yield is on the encoder's
// snapshot stack, one reference each: key and value of every entry (the next
// key on top, its value below it) when the encoder copies dicts, else the keys
// (the next one on top).
struct MappingFrame {
  PyObject* dict;
  Py_ssize_t cursor;         // PyDict_Next's position
  Py_ssize_t recorded_size;  // PyDict_Size when opened; -1 once a check failed
  Py_ssize_t remaining;      // entries still expected; -1 after one too many
  // Free-threaded without a hook: the dict's table of entries when its copy
  // was taken, or, for a dict walked in its critical section, its table and
  // that table's count of entries when the section was last left (null before
  // it was first entered).
  void* seen_table;
  Py_ssize_t seen_count;
};

struct EncodeFrame {
  enum class Kind : uint8_t { Root, Sequence, Mapping };
  Kind kind;
  bool recorded;  // the container's identity is in the open set
  bool snapshot;  // a Mapping whose snapshot is on the snapshot stack
  union {
    SequenceFrame sequence;
    MappingFrame mapping;
  };
};

class Encoder {
 public:
  // The frame stack holds at most this many frames (the Root frame and one per
  // open container), as FixedEncoder does.
  static constexpr size_t kMaxFrames = FixedEncoder::kMaxFrames;

  // `hook`: borrowed, null or a Python function; the caller keeps it alive.
  // Not null with a global lock.
  Encoder(PyObject* hook, bool check_circular) noexcept
      : hook_(hook),
        check_circular_(check_circular),
        copied_dicts_(kItemsOwned && hook == nullptr),
        fragment_type_(fragment_type_if_created()) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  // Releases every reference still held by the stack.
  ~Encoder();

  // Writes `value` (borrowed) into `out`. On failure returns false
  // with the exception raised; the caller discards `out`.
  bool run(PyObject* value, OutputBuffer& out) noexcept;

 private:
  enum class Step : uint8_t { WriteValue, OpenDict, OpenList, Resume, Failed };

  // The loop of run(), writing through `w`.
  bool write_all(PyObject* value, Writer& w) noexcept;

  // Whether an item or key fetched from a container comes with its own
  // reference. With a global interpreter lock nothing else runs while an item
  // is written at once (a scalar: no Python code runs), so the container's
  // reference is enough; an item handed on to `write_value`, which may call the
  // hook, gets one then. Free-threaded, another thread may drop the container's
  // reference at any time.
#ifdef Py_GIL_DISABLED
  static constexpr bool kItemsOwned = true;
#else
  static constexpr bool kItemsOwned = false;
#endif

  // Each takes over `value` (a reference). On WriteValue, `value` has
  // been replaced by the next item or dict value to write, whose container's
  // frame is on top of the stack (on OpenDict and OpenList likewise, the value
  // being an exact dict or list); on Resume it was written; on Failed an
  // exception is set.
  Step write_value(PyObject*& value, Writer& w) noexcept;
  // The steps shared by both kinds of container: the cycle check, a new frame
  // on top of the stack, the opening bracket. Null on failure, `value` then
  // released.
  EncodeFrame* open_container(PyObject*& value, char bracket, Writer& w) noexcept;
  Step open_sequence(PyObject*& value, bool is_tuple, Writer& w) noexcept;
  Step open_mapping(PyObject*& value, Writer& w) noexcept;
  // Continue the container on top of the stack (`frame`, which stays valid
  // until they return): its next item, or its close.
  Step next_item(SequenceFrame& frame, PyObject*& value, Writer& w) noexcept;
  Step next_entry(MappingFrame& frame, PyObject*& value, Writer& w) noexcept;
  // Free-threaded, next_item of a list and next_entry of a dict walked in its
  // critical section (see the top of this file).
  Step next_items_locked(SequenceFrame& frame, PyObject*& value, Writer& w) noexcept;
  Step next_entries_locked(MappingFrame& frame, PyObject*& value, Writer& w) noexcept;
  // One run of the dict's entries inside its section: Failed (nothing handed
  // out), or Resume with `item` (and `key`, when it too must be written
  // outside) set to a new reference to be written outside the section, or
  // with `item` null once every entry is written.
  Step walk_entries(MappingFrame& frame, PyObject*& key, PyObject*& item, Writer& w) noexcept;
  // Free-threaded, an item or dict value borrowed inside its container's
  // section: a scalar as write_quick_locked takes it, and an exact list or
  // dict found empty (its size read atomically) written there too, without
  // being opened: the text of opening and closing it at that moment. Other
  // for the rest, and for an empty one that is open already (an enclosing
  // list that the hook or another thread emptied meanwhile), which opening
  // reports as a cycle.
  Quick write_in_section(Writer& w, PyObject* item) noexcept;
  // Free-threaded, a list met where the walk would open it: as a dict's
  // value inside the dict's section, or as a list's item fetched without the
  // list's lock. Written at once, in a section of its own (nested in the
  // dict's), when it has at most kListInSectionLimit items, all of them
  // scalars that are written in a section, so that no frame is opened for it
  // and the dict's section is not left and entered again for it. Written,
  // Failed, or Other with nothing written (another item, or the list open
  // already): it then goes the way of any nested container. Inside a dict's
  // section, the section may have been suspended meanwhile (another thread
  // held the list's lock, and the dict's was let go while waiting for it),
  // so the caller checks the dict again. The caller holds a reference to
  // `list` of its own.
  Quick write_list_in_section(Writer& w, PyObject* list) noexcept;
  // Longer lists leave the dict's section, which its other users wait for.
  static constexpr Py_ssize_t kListInSectionLimit = 32;
  // Dict keys, and lists of lists, (identities only, never read) whose list
  // was last found to hold something else, by the address's bits: dicts of
  // one shape share their key objects, and a key whose list held a container
  // once is not tried again, which would cost the list's lock twice; likewise
  // the lists of a list. A guess only: an object met again at a reused
  // address is merely not tried.
  static constexpr size_t kListsBailed = 64;
  PyObject* lists_bailed_[kListsBailed] = {};
  PyObject*& bailed_slot(PyObject* id) noexcept {
    return lists_bailed_[(reinterpret_cast<uintptr_t>(id) >> 4) % kListsBailed];
  }
  Step close_top(char bracket, Writer& w) noexcept;
  // Puts what the Mapping `frame` has yet to yield on the snapshot stack. False
  // with the exception set.
  bool take_snapshot(EncodeFrame& frame) noexcept;
  // Before the hook runs: a snapshot of every open dict that has none yet.
  bool snapshot_open_dicts() noexcept;
  // An item or dict value (`item`, a reference taken over when `owned`, else
  // borrowed from a container that keeps it alive): a scalar is written at
  // once and the container goes on (Resume); anything else is handed over
  // in `value`, as write_value takes it (WriteValue), with a reference.
  Step write_member(PyObject* item, PyObject*& value, Writer& w, bool owned) noexcept;
  // An entry whose key and value come with a reference each, both taken over:
  // the comma first if `comma`, the key, then the value as write_member.
  Step write_owned_entry(bool comma, PyObject* key, PyObject* item, PyObject*& value,
                         Writer& w) noexcept;

  // A new frame on top of the stack, every field to be filled in; null when
  // the stack cannot grow.
  EncodeFrame* push_frame() noexcept {
    EncodeFrame* frame = frames_.push_slot();
    if (frame != nullptr) top_ = frame;
    return frame;
  }
  // Takes off the top frame, which must not be the last one (the Root frame
  // is taken off with frames_.pop(), after which top_ is not used).
  void pop_frame() noexcept {
    frames_.pop();
    --top_;
  }
  EncodeFrame& top() noexcept { return *top_; }

  // Free-threaded without a hook: dicts are copied or walked in their
  // critical sections (see the top of this file). Folded away with a global
  // lock.
  bool copied_dicts() const noexcept { return kItemsOwned && copied_dicts_; }
  // Free-threaded without a hook: whether `dict` is walked in its critical
  // section rather than copied, which a dict whose values are in its table
  // is. It keeps them there: a dict never goes back to a split table.
  bool walks_in_section(PyObject* dict) const noexcept {
    return copied_dicts() && kDictChangesSeen &&
           _Py_atomic_load_ptr_relaxed(&reinterpret_cast<PyDictObject*>(dict)->ma_values) ==
               nullptr;
  }

  PyObject* const hook_;
  const bool check_circular_;
  const bool copied_dicts_;
  PyTypeObject* const fragment_type_;                  // borrowed; lives as long as the process
  GrowableArray<EncodeFrame, 16, kMaxFrames> frames_;  // 16 frames before any allocation
  // frames_.back() while frames_ is not empty, kept apart so that reaching
  // the top frame is one load.
  EncodeFrame* top_ = nullptr;
  OpenContainers open_;  // used only with check_circular_
  // The snapshots, owned references, the top frame's next key last. A frame's
  // snapshot lies above those of the frames below it, so closing a frame,
  // which has taken all of its snapshot by then, leaves the stack as it was.
  GrowableArray<PyObject*, 16> snapshots_;
  // Frames below this depth have their snapshots if they are dicts (kept only
  // with a global lock: free-threaded, every dict takes one when opened).
  size_t snapshot_depth_ = 0;
};

// Encodes `value` (borrowed) with the optional `hook` (borrowed function)
// into `out`, which must be empty. Returns false with the exception
// raised; `out` then holds no storage.
bool encode(PyObject* value, PyObject* hook, bool check_circular, OutputBuffer& out) noexcept;

}  // namespace tamsel
