#include "ser/fixed_encoder.h"

#include <cstring>

#include "ser/dict_entries.h"
#include "ser/keys.h"
#include "ser/scalar_items.h"
#include "ser/type_error.h"

namespace tamsel {
namespace {

// write_quick for the rarer items of a list of scalars (floats that are not
// finite, anything else), kept out of line so that the list's loop holds one
// copy of the number formatting only.
[[gnu::noinline]] Quick write_quick_rest(OutputBuffer& out, PyObject* value) noexcept {
  Writer w(out);
  const Quick quick = write_quick(w, value);
  w.sync();
  return quick;
}

inline bool is_container(PyObject* value) noexcept {
  PyTypeObject* type = Py_TYPE(value);
  return type == &PyDict_Type || type == &PyList_Type;
}

// An exact list whose first item is an exact list (of coordinates, say).
inline bool starts_with_list(PyObject* list) noexcept {
  return PyList_GET_SIZE(list) != 0 &&
         Py_TYPE(reinterpret_cast<PyListObject*>(list)->ob_item[0]) == &PyList_Type;
}

// A list whose items are all exact scalars: written at once, without a frame
// and without the cycle check, which could not fire for it (every open
// container holds the value being written, so it holds a container). The
// text, and the first failing item with its error, are those of the frame's
// way, which meets the same items in the same order. Other when an item is
// anything else; what was written of the list is taken back then (the
// buffer's ASCII note may stay cleared, which only makes dumps look at its
// text once more).
template <bool kIfma>
Quick write_scalar_list(Writer& w, PyObject* list) noexcept {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  PyObject** items = reinterpret_cast<PyListObject*>(list)->ob_item;
  // A first item that is a container (a list of dicts, say) settles it at once.
  if (size != 0 && is_container(items[0])) return Quick::Other;
  const size_t start = w.length();
  if (!w.push('[')) return Quick::Failed;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = items[i];
    PyTypeObject* type = Py_TYPE(item);
    // Compact ints and finite floats: the separator and the number under one
    // room check.
    if (type == &PyLong_Type && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(item))) {
      if (!w.reserve(2 + kMaxU64Digits)) return Quick::Failed;
      char* p = w.pos();
      if (i != 0) *p++ = ',';
      w.advance_to(put_i64(p, PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(item))));
      continue;
    }
    if (type == &PyFloat_Type && is_finite(PyFloat_AS_DOUBLE(item))) {
      if (!w.reserve(1 + kFloatRoom)) return Quick::Failed;
      char* p = w.pos();
      if (i != 0) *p++ = ',';
      w.advance_to(p + format_float_into<kIfma>(PyFloat_AS_DOUBLE(item), p));
      continue;
    }
    if (i != 0 && !w.push(',')) return Quick::Failed;
    Quick quick;
    if (type == &PyUnicode_Type) {
      quick = quick_result(write_str_object(w, item));
    } else if (type == &PyLong_Type) {
      quick = quick_result(write_int(w, item));  // beyond the compact ones
    } else if (item == Py_None || item == Py_True || item == Py_False) {
      // Each word stored as eight bytes, its room included.
      static constexpr char kWords[3][8] = {"null", "true", "false"};
      const int which = item == Py_None ? 0 : item == Py_True ? 1 : 2;
      if (!w.reserve(8)) return Quick::Failed;
      char* p = w.pos();
      std::memcpy(p, kWords[which], 8);
      w.advance_to(p + 4 + (which == 2));
      continue;
    } else {
      quick = w.hand_over([item](OutputBuffer& out) { return write_quick_rest(out, item); });
    }
    if (quick == Quick::Written) continue;
    if (quick == Quick::Other) w.rewind(start);
    return quick;
  }
  return w.push(']') ? Quick::Written : Quick::Failed;
}

}  // namespace

// Flattened and hot for the reasons Encoder::run is (encoder.cpp). The walk
// is compiled twice, the second time for processors with AVX-512 and IFMA,
// whose float digits need it inlined into the loops that write them.
[[gnu::flatten, gnu::hot]] bool FixedEncoder::run(PyObject* value, OutputBuffer& out) noexcept {
#if defined(TAMSEL_SIMD_AVX512)
  if (kHaveAvx512Ifma) return run_ifma(value, out);
#endif
  return run_as<false>(value, out);
}

#if defined(TAMSEL_SIMD_AVX512)
[[TAMSEL_AVX512_IFMA, gnu::flatten, gnu::hot,
  gnu::noinline]] bool FixedEncoder::run_ifma(PyObject* value, OutputBuffer& out) noexcept {
  return run_as<true>(value, out);
}
#endif

template <bool kIfma>
bool FixedEncoder::run_as(PyObject* value, OutputBuffer& out) noexcept {
  Writer w(out);
  const bool ok = write_all<kIfma>(value, w);
  w.sync();
  return ok;
}

template <bool kIfma>
bool FixedEncoder::write_all(PyObject* value, Writer& w) noexcept {
  // The innermost open container's frame; below the outermost, the Root's,
  // which has nothing left to yield.
  Frame top{};
  top.read = kRoot;
  for (;;) {
    // `value` is written, or opened: then it is the innermost container, and
    // `value` its first member.
    const Quick quick = write_quick<kIfma>(w, value);
    if (quick == Quick::Failed) return false;
    if (quick == Quick::Other) {
      Step step = write_other<kIfma>(value, top, w);
      while (step == Step::Dict || step == Step::Lists) {
        Frame inner;
        step = step == Step::Dict ? walk_dict<kIfma>(value, inner, w)
                                  : walk_lists<kIfma>(value, inner, w);
        if (step != Step::Opened) break;
        if (!push_below(top)) return false;
        move_frame(top, inner);
        // `value` is the member that needs a frame: a dict is walked in
        // turn, a list (tried as a list of scalars already) walked or opened
        // at once, anything else written by the loop.
        PyTypeObject* type = Py_TYPE(value);
        if (type == &PyDict_Type) {
          step = Step::Dict;
        } else if (type == &PyList_Type) {
          step = starts_with_list(value)
                     ? Step::Lists
                     : open_sequence(value, reinterpret_cast<PyListObject*>(value)->ob_item,
                                     PyList_GET_SIZE(value), value, top, w);
        }
      }
      if (step == Step::Failed) return false;
      if (step == Step::Opened) continue;
    }
    // Every container with nothing left is closed; then the next member.
    while (top.left == 0) {
      if (top.read == kRoot) return true;
      if (!w.push(top.read == kSequence ? ']' : '}')) return false;
      if (top.recorded) open_.leave();
      move_frame(top, frames_.back());
      frames_.pop();
    }
    --top.left;
    if (top.read == kSequence) {
      if (!w.push(',')) return false;
      value = *top.next++;
    } else if (!next_entry<true>(top, value, w)) {
      return false;
    }
  }
}

template <bool kIfma>
FixedEncoder::Step FixedEncoder::write_other(PyObject*& value, Frame& top, Writer& w) noexcept {
  PyTypeObject* type = Py_TYPE(value);
  if (type == &PyDict_Type) return Step::Dict;
  if (type == &PyList_Type) {
    if (starts_with_list(value)) return Step::Lists;
    const Quick list = write_scalar_list<kIfma>(w, value);
    if (list == Quick::Written) return Step::Written;
    if (list == Quick::Failed) return Step::Failed;
    return open_sequence(value, reinterpret_cast<PyListObject*>(value)->ob_item,
                         PyList_GET_SIZE(value), value, top, w);
  }
  switch (write_subclass(w, value, fragment_type_)) {
    case Subclass::Written:
      return Step::Written;
    case Subclass::Failed:
      return Step::Failed;
    case Subclass::Dict:
      return Step::Dict;
    case Subclass::List:
      return open_sequence(value, reinterpret_cast<PyListObject*>(value)->ob_item,
                           PyList_GET_SIZE(value), value, top, w);
    case Subclass::Tuple:
      return open_sequence(value, reinterpret_cast<PyTupleObject*>(value)->ob_item,
                           PyTuple_GET_SIZE(value), value, top, w);
    case Subclass::Unsupported:
      break;
  }
  raise_type_error("cannot serialize type as JSON: ", Py_TYPE(value));
  return Step::Failed;
}

bool FixedEncoder::check_cycle(PyObject* container, bool& record) noexcept {
  record = records(container);
  if (!record) return true;
  switch (open_.enter(container)) {
    case OpenContainers::Enter::Recorded:
      return true;
    case OpenContainers::Enter::Cycle:
      PyErr_SetString(PyExc_ValueError, "cycle detected");
      return false;
    case OpenContainers::Enter::NoMemory:
      return false;
  }
  return false;
}

bool FixedEncoder::start_walk(PyObject* container, char bracket, Frame& inner, Writer& w) noexcept {
  if (!check_cycle(container, inner.recorded)) return false;
  if (frames_.size() >= kMaxFrames) {  // where pushing its frame at once fails
    PyErr_NoMemory();
    return false;
  }
  return w.push(bracket);
}

bool FixedEncoder::push_below(Frame& top) noexcept {
  Frame* below = frames_.push_slot();
  if (below == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  move_frame(*below, top);
  return true;
}

bool FixedEncoder::open(PyObject* container, char bracket, Frame& top, Writer& w) noexcept {
  bool record;
  if (!check_cycle(container, record) || !push_below(top)) return false;
  top.recorded = record;
  return w.push(bracket);
}

// An empty container is written without the cycle check: it cannot be open
// when it is met, since only a container with members is open while others
// are written.
FixedEncoder::Step FixedEncoder::open_sequence(PyObject* container, PyObject* const* items,
                                               Py_ssize_t size, PyObject*& value, Frame& top,
                                               Writer& w) noexcept {
  if (size == 0) return w.append("[]", 2) ? Step::Written : Step::Failed;
  if (!open(container, '[', top, w)) return Step::Failed;
  top.next = items + 1;
  top.left = size - 1;
  top.read = kSequence;
  value = items[0];
  return Step::Opened;
}

// The dict's members are walked here, in a frame of locals, for as long as
// each is written at once; the first that needs a frame of its own (a
// nested dict, a list holding containers, anything write_quick leaves but
// the empty containers) gets the dict's frame pushed, and the main loop goes
// on from that member. The text and the first error are those of a frame
// pushed at once, which meets the same members in the same order; at the
// frame bound the dict fails where that push would.
template <bool kIfma>
FixedEncoder::Step FixedEncoder::walk_dict(PyObject*& value, Frame& inner, Writer& w) noexcept {
  PyObject* dict = value;
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size == 0) return w.append("{}", 2) ? Step::Written : Step::Failed;
  if (!start_walk(dict, '{', inner, w)) return Step::Failed;
  inner.left = size - 1;
  inner.dict = dict;
  inner.cursor = 0;
  inner.read = start_fixed_walk(dict, inner.next);
  if (inner.read == 0) {
    inner.read = kDictNext;
    inner.next = nullptr;
  }
  if (!next_entry<false>(inner, value, w)) return Step::Failed;
  for (;;) {
    const Quick quick = write_quick<kIfma>(w, value);
    if (quick == Quick::Failed) return Step::Failed;
    if (quick == Quick::Other) {
      PyTypeObject* type = Py_TYPE(value);
      Quick member = Quick::Other;
      if (type == &PyList_Type) {
        member = write_scalar_list<kIfma>(w, value);
      } else if (type == &PyDict_Type && PyDict_GET_SIZE(value) == 0) {
        member = quick_result(w.append("{}", 2));
      }
      if (member == Quick::Failed) return Step::Failed;
      if (member == Quick::Other) return Step::Opened;
    }
    if (inner.left == 0) {
      if (!w.push('}')) return Step::Failed;
      if (inner.recorded) open_.leave();
      return Step::Written;
    }
    --inner.left;
    if (!next_entry<true>(inner, value, w)) return Step::Failed;
  }
}

// The same for a list whose first item is a list: its items are written
// here while each is a list of scalars; at the first other one the list's
// frame is pushed, and the main loop goes on from that item.
template <bool kIfma>
FixedEncoder::Step FixedEncoder::walk_lists(PyObject*& value, Frame& inner, Writer& w) noexcept {
  PyObject* list = value;
  const Py_ssize_t size = PyList_GET_SIZE(list);
  PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
  if (!start_walk(list, '[', inner, w)) return Step::Failed;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = items[i];
    // The list eight items on asked for now: where a value's objects lie
    // scattered (made after much else was freed), or were pushed out of the
    // caches since it was last written, each is a miss that the formatting
    // of one short list cannot hide. Costs nothing measurable otherwise.
    if (i + 8 < size) __builtin_prefetch(items[i + 8]);
    if (i != 0 && !w.push(',')) return Step::Failed;
    const Quick quick =
        Py_TYPE(item) == &PyList_Type ? write_scalar_list<kIfma>(w, item) : Quick::Other;
    if (quick == Quick::Failed) return Step::Failed;
    if (quick == Quick::Other) {
      inner.next = items + i + 1;
      inner.left = size - i - 1;
      inner.dict = nullptr;
      inner.cursor = 0;
      inner.read = kSequence;
      value = item;
      return Step::Opened;
    }
  }
  if (!w.push(']')) return Step::Failed;
  if (inner.recorded) open_.leave();
  return Step::Written;
}

template <bool kComma>
bool FixedEncoder::next_entry(Frame& top, PyObject*& value, Writer& w) noexcept {
  PyObject* key;
  if (top.read == kDictNext) {
    // The position is passed through a local: with the frame's own address
    // taken, the frame would live in memory rather than in registers.
    Py_ssize_t cursor = top.cursor;
    PyDict_Next(top.dict, &cursor, &key, &value);
    top.cursor = cursor;
  } else {
    next_fixed_entry(top.next, top.read, key, value);
  }
  // The comma and the key under one room check, where the key's text is
  // its storage.
  if (PyUnicode_Check(key) && PyUnicode_IS_COMPACT_ASCII(key)) [[likely]] {
    return write_string(w, static_cast<const char*>(PyUnicode_DATA(key)),
                        static_cast<size_t>(PyUnicode_GET_LENGTH(key)), ':', kComma ? ',' : 0);
  }
  return (!kComma || w.push(',')) && write_key(w, key);
}

}  // namespace tamsel
