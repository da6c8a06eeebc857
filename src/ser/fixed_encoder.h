// The encoder of the common call: no hook, on an interpreter with a global
// lock. No Python code runs during the call and no other thread does, so no
// container can change while it is written, and the value being written keeps
// every part of it alive to the end of the call: everything is borrowed, no
// reference is taken, and lists and dicts are read in place, without their
// critical sections or the checks that a dict which may change needs
// (encoder.h has the encoder for every other call).
//
// The walk has no recursion: the containers being written are frames on an
// explicit stack on the heap, the innermost one kept in locals. A list of
// scalars is written without a frame; a dict, and a list of lists, get one
// only when a member needs it (most innermost ones never do). Text, errors
// and their order are those of the other encoder, which meets the same items
// in the same order.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "fragment/fragment.h"
#include "module/growable_array.h"
#include "ser/open_containers.h"
#include "ser/output_buffer.h"
#include "ser/writer.h"
#include "simd/cpu.h"

namespace tamsel {

class FixedEncoder {
 public:
  // The open containers held at most (2.5 GiB of frames); nesting deeper fails
  // with MemoryError. Without cycle detection this is what ends a value that
  // contains itself, long before the machine runs out of memory.
  static constexpr size_t kMaxFrames = size_t{1} << 26;

  explicit FixedEncoder(bool check_circular) noexcept
      : check_circular_(check_circular), fragment_type_(fragment_type_if_created()) {}
  FixedEncoder(const FixedEncoder&) = delete;
  FixedEncoder& operator=(const FixedEncoder&) = delete;

  // Writes `value` (borrowed) into `out`. On failure returns false with the
  // exception raised; the caller discards `out`.
  bool run(PyObject* value, OutputBuffer& out) noexcept;

 private:
  // The walk, as run makes it; kIfma: floats formatted with the AVX-512 IFMA
  // digits (number_format.h), for run_ifma.
  template <bool kIfma>
  bool run_as(PyObject* value, OutputBuffer& out) noexcept;
#if defined(TAMSEL_SIMD_AVX512)
  // The same walk compiled for processors with AVX-512 and IFMA.
  [[TAMSEL_AVX512_IFMA]] bool run_ifma(PyObject* value, OutputBuffer& out) noexcept;
#endif

  // How a frame reads its container's next member.
  enum Read : uint8_t {
    kRoot = 0,      // below the outermost container: nothing to read
    kSequence = 1,  // a list's or tuple's items, from `next`
    kDictNext = 4,  // a dict's entries, through PyDict_Next at `cursor`
    // 2 and 3: a dict's entries, read in its table from `next`, this many
    // slots apart (dict_entries.h).
  };
  // An open container. `left` counts what it has yet to yield: while it is
  // not 0, the next member follows a comma.
  struct Frame {
    PyObject* const* next;
    Py_ssize_t left;
    PyObject* dict;     // with kDictNext
    Py_ssize_t cursor;  // with kDictNext
    uint8_t read;
    bool recorded;  // the container's identity is in the open set
  };
  static_assert(sizeof(Frame) == 40);
  // The innermost frame lives in locals, the others on `frames_`. They are
  // moved field by field: the compiler's copy of the whole struct is made of
  // wide loads from the locals' stack slots just written in narrower parts,
  // which the processor cannot forward from its stores (a stall of a dozen
  // cycles or more on every container opened).
  static void move_frame(Frame& to, const Frame& from) noexcept {
    to.next = from.next;
    to.left = from.left;
    to.dict = from.dict;
    to.cursor = from.cursor;
    to.read = from.read;
    to.recorded = from.recorded;
  }

  // Dict: `value` is a dict, for walk_dict; Lists: a list that starts with
  // a list, for walk_lists.
  enum class Step : uint8_t { Written, Opened, Failed, Dict, Lists };

  template <bool kIfma>
  bool write_all(PyObject* value, Writer& w) noexcept;
  // A value that write_quick does not write: a list or tuple is opened (its
  // frame `top`, the one below pushed; `value` its first item), a dict or a
  // list of lists left to walk_dict or walk_lists (Dict, Lists), anything
  // else written.
  template <bool kIfma>
  Step write_other(PyObject*& value, Frame& top, Writer& w) noexcept;
  // The cycle check of a non-empty container being opened: `record` tells
  // whether its identity went into the open set.
  bool check_cycle(PyObject* container, bool& record) noexcept;
  // The opening of a container walked in a frame of locals (walk_dict,
  // walk_lists): the cycle check, recorded in `inner`, the frame bound,
  // checked as if its frame were pushed now, and the bracket.
  bool start_walk(PyObject* container, char bracket, Frame& inner, Writer& w) noexcept;
  // Pushes `top`'s frame, for a new innermost one to take its place.
  bool push_below(Frame& top) noexcept;
  // Opens a non-empty list or tuple: the cycle check, the frame, the bracket.
  bool open(PyObject* container, char bracket, Frame& top, Writer& w) noexcept;
  Step open_sequence(PyObject* container, PyObject* const* items, Py_ssize_t size, PyObject*& value,
                     Frame& top, Writer& w) noexcept;
  // Writes the dict `value` up to its first member that needs a frame of
  // its own: Written (all of it), or Opened with `inner` its frame, for the
  // caller to push, and `value` that member.
  template <bool kIfma>
  Step walk_dict(PyObject*& value, Frame& inner, Writer& w) noexcept;
  // The same for a list of lists: Written, or Opened at its first item that
  // is not a list of scalars.
  template <bool kIfma>
  Step walk_lists(PyObject*& value, Frame& inner, Writer& w) noexcept;
  // The next entry of the dict `top`: its key written (after a comma when
  // `kComma`), its value in `value`.
  template <bool kComma>
  static bool next_entry(Frame& top, PyObject*& value, Writer& w) noexcept;

  bool records(PyObject* container) const noexcept {
    // A container that is open now, or that could be met again while it is,
    // has at least two references: the one through which it was first reached
    // and the one through which it is met (again). With a single one the
    // check could never fire: that is every container of a freshly decoded
    // document.
    return check_circular_ && Py_REFCNT(container) > 1;
  }

  const bool check_circular_;
  PyTypeObject* const fragment_type_;  // borrowed; lives as long as the process
  // Every open container's frame but the innermost, outermost first, above
  // the Root's.
  GrowableArray<Frame, 16, kMaxFrames> frames_;
  OpenContainers open_;  // used only with check_circular_
};

}  // namespace tamsel
