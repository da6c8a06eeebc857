#include "ser/encoder.h"

#include <algorithm>

#include "module/pyapi.h"
#include "ser/fixed_encoder.h"
#include "ser/keys.h"
#include "ser/scalar_items.h"
#include "ser/type_error.h"

namespace tamsel {
namespace {

// A str written inside its container's critical section: Other, with the
// text as it was, where the interpreter would be needed (a str that is not
// compact, one holding a lone surrogate).
inline Quick write_str_locked(Writer& w, PyObject* str, char suffix) noexcept {
  if (PyUnicode_IS_COMPACT_ASCII(str)) [[likely]] {
    return quick_result(write_string(w, static_cast<const char*>(PyUnicode_DATA(str)),
                                     static_cast<size_t>(PyUnicode_GET_LENGTH(str)), suffix));
  }
  if (!PyUnicode_IS_COMPACT(str)) return Quick::Other;
  switch (write_str_own(w, str, suffix)) {
    case UcsWrite::Written:
      return Quick::Written;
    case UcsWrite::Failed:
      return Quick::Failed;
    case UcsWrite::Surrogate:
      break;
  }
  return Quick::Other;
}

// write_quick for an item borrowed inside its container's critical section:
// only what the module's own code writes (encoder.h), the rest Other, with
// the text as it was, to be written outside the section: ints beyond 64 bits
// (or beyond the compact ones where their digits are not read directly: the
// interpreter converts them), floats that are not finite (their error).
inline Quick write_quick_locked(Writer& w, PyObject* value) noexcept {
  PyTypeObject* type = Py_TYPE(value);
  if (type == &PyUnicode_Type) return write_str_locked(w, value, 0);
  if (type == &PyLong_Type && !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
    // write_int's steps without its last, the interpreter's conversion. Not a
    // helper that write_int calls too: so folded, the loop of the encoder
    // without a hook under a global lock ran 5% slower on catalogue.
    if constexpr (detail::kDigitsReadable) {
      bool done;
      if (!detail::write_from_digits(w, value, done)) return Quick::Failed;
      if (done) return Quick::Written;
    }
    return Quick::Other;
  }
  if (type == &PyFloat_Type && !is_finite(PyFloat_AS_DOUBLE(value))) return Quick::Other;
  return write_quick(w, value);
}

// Where a list being written ends now: at its current size (read atomically
// outside its section), never past the size it had when opened.
inline size_t list_bound(PyObject* list, const SequenceFrame& frame) noexcept {
  return std::min(static_cast<size_t>(PyList_GET_SIZE(list)), frame.recorded_length);
}

// Gives back the frame's reference to its container (the Root frame has none).
void release_frame(EncodeFrame& frame) noexcept {
  switch (frame.kind) {
    case EncodeFrame::Kind::Root:
      break;
    case EncodeFrame::Kind::Sequence:
      Py_DECREF(frame.sequence.container);
      break;
    case EncodeFrame::Kind::Mapping:
      Py_DECREF(frame.mapping.dict);
      break;
  }
}

}  // namespace

Encoder::~Encoder() {
  for (size_t i = frames_.size(); i > 0; --i) release_frame(frames_[i - 1]);
  for (size_t i = 0; i < snapshots_.size(); ++i) Py_DECREF(snapshots_[i]);
}

// Every step is inlined into this one loop. Marked hot as well: in a function
// this large the compiler otherwise treats parts of the number formatting as
// rarely run and divides by constants with the divide instruction. The Writer
// is a local of this function and every use of it is inlined here, so its
// position stays in registers.
[[gnu::flatten, gnu::hot]] bool Encoder::run(PyObject* value, OutputBuffer& out) noexcept {
  Writer w(out);
  const bool ok = write_all(value, w);
  w.sync();
  return ok;
}

bool Encoder::write_all(PyObject* value, Writer& w) noexcept {
  Py_INCREF(value);
  EncodeFrame* root = push_frame();
  if (root == nullptr) {
    Py_DECREF(value);
    PyErr_NoMemory();
    return false;
  }
  root->kind = EncodeFrame::Kind::Root;
  root->recorded = false;
  root->snapshot = false;
  Step step = Step::WriteValue;
  for (;;) {
    switch (step) {
      case Step::WriteValue:
        step = write_value(value, w);
        break;
      case Step::OpenDict:
        step = open_mapping(value, w);
        break;
      case Step::OpenList:
        step = open_sequence(value, false, w);
        break;
      case Step::Resume: {
        EncodeFrame& frame = top();
        if (frame.kind == EncodeFrame::Kind::Sequence) {
          step = next_item(frame.sequence, value, w);
        } else if (frame.kind == EncodeFrame::Kind::Mapping) {
          step = next_entry(frame.mapping, value, w);
        } else {
          frames_.pop();  // the Root frame: the value is complete
          return true;
        }
        break;
      }
      case Step::Failed:
        return false;
    }
  }
}

Encoder::Step Encoder::write_value(PyObject*& value, Writer& w) noexcept {
  // The hook's result is dispatched once more with the hook disabled, so a hook
  // that returns an unsupported object fails instead of being called forever.
  bool hook_allowed = hook_ != nullptr;
  for (;;) {
    // None, True, False and the exact scalar types first, then by the
    // subclass flags (write_subclass).
    const Quick quick = write_quick(w, value);
    if (quick != Quick::Other) {
      Py_DECREF(value);
      value = nullptr;
      return quick == Quick::Written ? Step::Resume : Step::Failed;
    }
    const Subclass kind = write_subclass(w, value, fragment_type_);
    if (kind == Subclass::Dict) return open_mapping(value, w);
    if (kind == Subclass::List) return open_sequence(value, false, w);
    if (kind == Subclass::Tuple) return open_sequence(value, true, w);
    if (kind == Subclass::Unsupported) {
      if (hook_allowed) {
        if (!snapshot_open_dicts()) {
          Py_DECREF(value);
          value = nullptr;
          return Step::Failed;
        }
        PyObject* result = PyObject_Vectorcall(hook_, &value, 1, nullptr);
        Py_DECREF(value);
        value = result;
        if (result == nullptr) return Step::Failed;
        hook_allowed = false;
        continue;  // None among the rest: it is written as null
      }
      raise_type_error("cannot serialize type as JSON: ", Py_TYPE(value));
    }
    Py_DECREF(value);
    value = nullptr;
    return kind == Subclass::Written ? Step::Resume : Step::Failed;
  }
}

EncodeFrame* Encoder::open_container(PyObject*& value, char bracket, Writer& w) noexcept {
  const bool record = check_circular_;
  if (record) {
    switch (open_.enter(value)) {
      case OpenContainers::Enter::Recorded:
        break;
      case OpenContainers::Enter::Cycle:
        PyErr_SetString(PyExc_ValueError, "cycle detected");
        [[fallthrough]];
      case OpenContainers::Enter::NoMemory:
        Py_DECREF(value);
        value = nullptr;
        return nullptr;
    }
  }
  EncodeFrame* frame = push_frame();
  if (frame == nullptr || !w.push(bracket)) {
    if (frame == nullptr) {
      PyErr_NoMemory();
    } else {
      pop_frame();  // never the Root frame, which lies below
    }
    if (record) open_.leave();
    Py_DECREF(value);
    value = nullptr;
    return nullptr;
  }
  frame->recorded = record;
  frame->snapshot = false;
  return frame;
}

Encoder::Step Encoder::open_sequence(PyObject*& value, bool is_tuple, Writer& w) noexcept {
  EncodeFrame* frame = open_container(value, '[', w);
  if (frame == nullptr) return Step::Failed;
  // The frame takes over the loop's hold on the container.
  frame->kind = EncodeFrame::Kind::Sequence;
  frame->sequence = SequenceFrame{
      is_tuple, false, value, 0,
      static_cast<size_t>(is_tuple ? PyTuple_GET_SIZE(value) : PyList_GET_SIZE(value))};
  value = nullptr;
  return next_item(frame->sequence, value, w);
}

Encoder::Step Encoder::write_member(PyObject* item, PyObject*& value, Writer& w,
                                    bool owned) noexcept {
  const Quick quick = write_quick(w, item);
  if (quick == Quick::Other) {
    value = owned ? item : Py_NewRef(item);
    // Exact dicts and lists skip write_value's dispatch, which would choose
    // the same step.
    PyTypeObject* type = Py_TYPE(item);
    if (type == &PyDict_Type) return Step::OpenDict;
    if (type == &PyList_Type) return Step::OpenList;
    return Step::WriteValue;
  }
  if (owned) Py_DECREF(item);
  return quick == Quick::Written ? Step::Resume : Step::Failed;
}

Encoder::Step Encoder::next_item(SequenceFrame& frame, PyObject*& value, Writer& w) noexcept {
  if constexpr (kItemsOwned) {
    if (!frame.is_tuple) return next_items_locked(frame, value, w);
  }
  PyObject* container = frame.container;
  for (;;) {
    const size_t index = frame.next_index;
    PyObject* item = nullptr;
    // A tuple cannot change, and the frame's hold on it keeps it and so its
    // items alive: they are written borrowed, also free-threaded (no shared
    // count touched per item).
    if (frame.is_tuple) {
      if (index < frame.recorded_length) item = PyTuple_GET_ITEM(container, index);
    } else {
      // A list may shrink or grow meanwhile (another thread, the hook): it ends
      // at its current size, and never goes past the size it had when opened.
      TAMSEL_BEGIN_CRITICAL_SECTION(container);
      if (index < list_bound(container, frame)) {
        item = PyList_GET_ITEM(container, index);
        if constexpr (kItemsOwned) Py_INCREF(item);
      }
      TAMSEL_END_CRITICAL_SECTION();
    }
    if (item == nullptr) return close_top(']', w);
    frame.next_index = index + 1;
    const bool owned = kItemsOwned && !frame.is_tuple;
    if (index != 0 && !w.push(',')) {
      if (owned) Py_DECREF(item);
      return Step::Failed;
    }
    const Step step = write_member(item, value, w, owned);
    if (step != Step::Resume) return step;
  }
}

Encoder::Step Encoder::open_mapping(PyObject*& value, Writer& w) noexcept {
  EncodeFrame* frame = open_container(value, '{', w);
  if (frame == nullptr) return Step::Failed;
  const Py_ssize_t size = PyDict_GET_SIZE(value);
  frame->kind = EncodeFrame::Kind::Mapping;
  frame->mapping = MappingFrame{value, 0, size, size, nullptr, 0};
  value = nullptr;
  // Free-threaded, another thread may change the dict at any moment: unless it
  // is walked in its section, its entries are copied now.
  if (kItemsOwned && !walks_in_section(frame->mapping.dict) && !take_snapshot(*frame)) {
    return Step::Failed;
  }
  return next_entry(frame->mapping, value, w);
}

Encoder::Step Encoder::next_entry(MappingFrame& frame, PyObject*& value, Writer& w) noexcept {
  PyObject* dict = frame.dict;
  for (;;) {
    if (copied_dicts()) {
      if (!top().snapshot) return next_entries_locked(frame, value, w);
      // The snapshot taken at the opening, checked against the dict as it
      // stands (no lock: both fields are read atomically).
      const char* changed = nullptr;
      if (PyDict_GET_SIZE(dict) != frame.recorded_size) {
        changed = "dictionary changed size during iteration";
      } else if (_Py_atomic_load_ptr_relaxed(&reinterpret_cast<PyDictObject*>(dict)->ma_keys) !=
                 frame.seen_table) {
        changed = "dictionary keys changed during iteration";
      }
      if (changed != nullptr) {
        frame.recorded_size = -1;
        PyErr_SetString(PyExc_RuntimeError, changed);
        return Step::Failed;
      }
      if (frame.remaining == 0) return close_top('}', w);
      const bool first = frame.remaining == frame.recorded_size;
      --frame.remaining;
      PyObject* key = snapshots_.back();
      snapshots_.pop();
      PyObject* item = snapshots_.back();
      snapshots_.pop();
      const Step step = write_owned_entry(!first, key, item, value, w);
      if (step != Step::Resume) return step;
      continue;
    }
    const bool first = frame.cursor == 0;
    // The frame on top of the stack is this dict's, whose next expected key,
    // if it has a snapshot, is on top of the snapshot stack.
    const bool snapshot = top().snapshot;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    const char* changed = nullptr;
    // The checks run before every fetch, the one that finds the end included.
    TAMSEL_BEGIN_CRITICAL_SECTION(dict);
    if (PyDict_GET_SIZE(dict) != frame.recorded_size) {
      changed = "dictionary changed size during iteration";
    } else if (frame.remaining == -1) {
      changed = "dictionary keys changed during iteration";
    } else if (PyDict_Next(dict, &frame.cursor, &key, &item)) {
      if (snapshot && (frame.remaining == 0 || key != snapshots_.back())) {
        changed = "dictionary keys changed during iteration";
      } else {
        --frame.remaining;
        if constexpr (kItemsOwned) Py_INCREF(item);
      }
    } else if (snapshot && frame.remaining != 0) {
      changed = "dictionary keys changed during iteration";  // fewer than it had
    }
    TAMSEL_END_CRITICAL_SECTION();
    if (changed != nullptr) {
      frame.recorded_size = -1;
      PyErr_SetString(PyExc_RuntimeError, changed);
      return Step::Failed;
    }
    if (key == nullptr) return close_top('}', w);
    if (snapshot) snapshots_.pop();
    // With a snapshot, the key's reference is the snapshot's.
    const bool ok = (first || w.push(',')) && write_key(w, key);
    if (snapshot) Py_DECREF(key);
    if (!ok) {
      if constexpr (kItemsOwned) Py_DECREF(item);
      return Step::Failed;
    }
    const Step step = write_member(item, value, w, kItemsOwned);
    if (step != Step::Resume) return step;
  }
}

Quick Encoder::write_in_section(Writer& w, PyObject* item) noexcept {
  const Quick quick = write_quick_locked(w, item);
  if (quick != Quick::Other) return quick;
  PyTypeObject* type = Py_TYPE(item);
  const bool empty_list = type == &PyList_Type && PyList_GET_SIZE(item) == 0;
  if (!empty_list && !(type == &PyDict_Type && PyDict_GET_SIZE(item) == 0)) return Quick::Other;
  if (check_circular_ && open_.contains(item)) return Quick::Other;
  return quick_result(w.append(empty_list ? "[]" : "{}", 2));
}

Encoder::Step Encoder::next_items_locked(SequenceFrame& frame, PyObject*& value,
                                         Writer& w) noexcept {
  PyObject* list = frame.container;
  for (;;) {
    if (frame.fetch_unlocked) {
      // The item before was written outside the section: this one is fetched
      // without it (see SequenceFrame::fetch_unlocked), and the list's size,
      // read atomically, tells where it ends.
      const size_t index = frame.next_index;
      if (index >= list_bound(list, frame)) {
        return close_top(']', w);
      }
      PyObject* item = PyList_GetItemRef(list, static_cast<Py_ssize_t>(index));
      if (item == nullptr) {
        PyErr_Clear();  // the IndexError of a list that shrank since
        return close_top(']', w);
      }
      frame.next_index = index + 1;
      if (!w.push(',')) {  // never the first item
        Py_DECREF(item);
        return Step::Failed;
      }
      if (Py_TYPE(item) == &PyList_Type) {
        PyObject*& bailed = bailed_slot(list);
        if (bailed != list) {
          const Quick quick = write_list_in_section(w, item);
          if (quick != Quick::Other) {
            Py_DECREF(item);
            if (quick == Quick::Failed) return Step::Failed;
            continue;  // the next item is fetched the same way
          }
          bailed = list;
        }
      }
      const Step step = write_member(item, value, w, true);
      if (step != Step::Resume) return step;
      // A scalar: the items that follow are walked in the section.
      frame.fetch_unlocked = false;
      continue;
    }
    PyObject* other = nullptr;  // the item to write outside, a new reference
    bool failed = false;
    TAMSEL_BEGIN_CRITICAL_SECTION(list);
    for (;;) {
      const size_t index = frame.next_index;
      if (index >= list_bound(list, frame)) {
        break;
      }
      PyObject* item = PyList_GET_ITEM(list, index);
      frame.next_index = index + 1;
      if (index != 0 && !w.push(',')) {
        failed = true;
        break;
      }
      const Quick quick = write_in_section(w, item);
      if (quick == Quick::Written) continue;
      if (quick == Quick::Failed) {
        failed = true;
      } else {
        other = Py_NewRef(item);
      }
      break;
    }
    TAMSEL_END_CRITICAL_SECTION();
    if (failed) return Step::Failed;
    if (other == nullptr) return close_top(']', w);
    // A scalar written outside (an int beyond 64 bits, a float that is not
    // finite, a str the interpreter converts) comes one among many: the walk
    // stays in the section after it.
    PyTypeObject* type = Py_TYPE(other);
    frame.fetch_unlocked = type == &PyDict_Type || type == &PyList_Type || type == &PyTuple_Type;
    const Step step = write_member(other, value, w, true);
    if (step != Step::Resume) return step;
  }
}

Quick Encoder::write_list_in_section(Writer& w, PyObject* list) noexcept {
  if (PyList_GET_SIZE(list) > kListInSectionLimit) return Quick::Other;
  if (check_circular_ && open_.contains(list)) return Quick::Other;
  const size_t start = w.length();
  Quick quick = quick_result(w.push('['));
  if (quick == Quick::Written) {
    TAMSEL_BEGIN_CRITICAL_SECTION(list);
    const Py_ssize_t size = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < size && quick == Quick::Written; ++i) {
      quick =
          i != 0 && !w.push(',') ? Quick::Failed : write_quick_locked(w, PyList_GET_ITEM(list, i));
    }
    TAMSEL_END_CRITICAL_SECTION();
  }
  if (quick == Quick::Written && !w.push(']')) quick = Quick::Failed;
  if (quick == Quick::Other) w.rewind(start);
  return quick;
}

Encoder::Step Encoder::walk_entries(MappingFrame& frame, PyObject*& key, PyObject*& item,
                                    Writer& w) noexcept {
  PyObject* dict = frame.dict;
  bool failed = false;
  // On entering the section, and after a list written in a section nested
  // in it (which may have suspended it): the dict must be as it was when its
  // section was last left.
  auto check = [&]() -> const char* {
    if (PyDict_GET_SIZE(dict) != frame.recorded_size) {
      return "dictionary changed size during iteration";
    }
    if (frame.seen_table != nullptr &&
        (reinterpret_cast<PyDictObject*>(dict)->ma_keys != frame.seen_table ||
         dict_table_count(dict) != frame.seen_count)) {
      return "dictionary keys changed during iteration";
    }
    return nullptr;
  };
  const char* changed = nullptr;
  TAMSEL_BEGIN_CRITICAL_SECTION(dict);
  changed = check();
  if (changed == nullptr) {
    frame.seen_table = reinterpret_cast<PyDictObject*>(dict)->ma_keys;
    frame.seen_count = dict_table_count(dict);
    // The entries are read in the dict's table where its layout is known, else
    // through PyDict_Next; the cursor is an entry's index either way. In the
    // section no other thread changes the table.
    PyObject* const* slots = nullptr;
    const uint8_t stride = table_entries(dict, slots);
    const Py_ssize_t entries = stride != 0 ? dict_table_count(dict) : 0;
    auto next = [&](PyObject*& k, PyObject*& v) {
      if (stride == 0) return PyDict_Next(dict, &frame.cursor, &k, &v) != 0;
      for (Py_ssize_t i = frame.cursor; i < entries; ++i) {
        PyObject* const* entry = slots + i * stride;
        if (entry[1] != nullptr) {  // else a deleted entry
          k = entry[0];
          v = entry[1];
          frame.cursor = i + 1;
          return true;
        }
      }
      return false;
    };
    PyObject* k;
    PyObject* v;
    while (next(k, v)) {
      const bool first = frame.remaining == frame.recorded_size;
      --frame.remaining;
      if (!first && !w.push(',')) {
        failed = true;
        break;
      }
      // A key that is not an exact str is written outside, before its value.
      Quick quick = Py_TYPE(k) == &PyUnicode_Type ? write_str_locked(w, k, ':') : Quick::Other;
      if (quick == Quick::Other) {
        key = Py_NewRef(k);
        item = Py_NewRef(v);
        break;
      }
      if (quick == Quick::Written) quick = write_in_section(w, v);
      if (quick == Quick::Other && stride != 0 && Py_TYPE(v) == &PyList_Type) {
        PyObject*& bailed = bailed_slot(k);
        if (bailed != k) {
          // A reference of its own keeps the list alive should the dict's
          // section be suspended, when the dict may drop it.
          Py_INCREF(v);
          quick = write_list_in_section(w, v);
          Py_DECREF(v);
          if (quick == Quick::Other) bailed = k;
          if (quick != Quick::Failed) {
            changed = check();
            if (changed != nullptr) break;
            // Should the section have been suspended, the table is found again,
            // and the entry's value too, which may have been replaced.
            // Another layout, or a deleted entry here, only if the table was
            // taken away and another made at its address.
            if (table_entries(dict, slots) != stride ||
                (v = slots[(frame.cursor - 1) * stride + 1]) == nullptr) {
              changed = "dictionary keys changed during iteration";
              break;
            }
          }
        }
      }
      if (quick == Quick::Written) continue;
      if (quick == Quick::Failed) {
        failed = true;
      } else {
        item = Py_NewRef(v);
      }
      break;
    }
  }
  TAMSEL_END_CRITICAL_SECTION();
  if (changed == nullptr && !failed && item == nullptr && frame.remaining != 0) {
    changed = "dictionary keys changed during iteration";  // cannot be, with the checks above
  }
  if (changed != nullptr) {
    frame.recorded_size = -1;
    PyErr_SetString(PyExc_RuntimeError, changed);
    return Step::Failed;
  }
  return failed ? Step::Failed : Step::Resume;
}

Encoder::Step Encoder::next_entries_locked(MappingFrame& frame, PyObject*& value,
                                           Writer& w) noexcept {
  for (;;) {
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    if (walk_entries(frame, key, item, w) == Step::Failed) {
      return Step::Failed;  // nothing handed out
    }
    if (item == nullptr) return close_top('}', w);
    // The comma is written already.
    const Step step = key != nullptr ? write_owned_entry(false, key, item, value, w)
                                     : write_member(item, value, w, true);
    if (step != Step::Resume) return step;
  }
}

Encoder::Step Encoder::write_owned_entry(bool comma, PyObject* key, PyObject* item,
                                         PyObject*& value, Writer& w) noexcept {
  const bool ok = (!comma || w.push(',')) && write_key(w, key);
  Py_DECREF(key);
  if (!ok) {
    Py_DECREF(item);
    return Step::Failed;
  }
  return write_member(item, value, w, true);
}

bool Encoder::take_snapshot(EncodeFrame& frame) noexcept {
  MappingFrame& m = frame.mapping;
  const size_t base = snapshots_.size();
  Py_ssize_t cursor = m.cursor;
  Py_ssize_t count = 0;
  PyObject* key;
  PyObject* item;
  bool grown = true;
  const char* changed = nullptr;
  TAMSEL_BEGIN_CRITICAL_SECTION(m.dict);
  if (PyDict_GET_SIZE(m.dict) != m.recorded_size) {
    changed = "dictionary changed size during iteration";
  } else {
    if (copied_dicts()) m.seen_table = reinterpret_cast<PyDictObject*>(m.dict)->ma_keys;
    while (PyDict_Next(m.dict, &cursor, &key, &item)) {
      if (!snapshots_.push(key)) {
        grown = false;
        break;
      }
      Py_INCREF(key);
      if (copied_dicts()) {
        if (!snapshots_.push(item)) {
          grown = false;
          break;
        }
        Py_INCREF(item);
      }
      ++count;
    }
  }
  TAMSEL_END_CRITICAL_SECTION();
  // What was pushed is released with the stack.
  if (!grown) {
    PyErr_NoMemory();
    return false;
  }
  if (changed == nullptr && count != m.remaining) {
    changed = "dictionary keys changed during iteration";
  }
  if (changed != nullptr) {
    m.recorded_size = -1;
    PyErr_SetString(PyExc_RuntimeError, changed);
    return false;
  }
  std::reverse(snapshots_.data() + base, snapshots_.data() + snapshots_.size());
  frame.snapshot = true;
  return true;
}

bool Encoder::snapshot_open_dicts() noexcept {
  if constexpr (kItemsOwned) return true;  // every dict took one when opened
  // Lower frames first, so that each frame's keys lie above those below it.
  for (size_t i = snapshot_depth_; i < frames_.size(); ++i) {
    EncodeFrame& frame = frames_[i];
    if (frame.kind == EncodeFrame::Kind::Mapping && !frame.snapshot && !take_snapshot(frame)) {
      return false;
    }
  }
  snapshot_depth_ = frames_.size();
  return true;
}

Encoder::Step Encoder::close_top(char bracket, Writer& w) noexcept {
  if (!w.push(bracket)) return Step::Failed;  // the frame is released with the stack
  EncodeFrame& frame = top();
  if (frame.recorded) open_.leave();
  release_frame(frame);
  pop_frame();  // a container's frame: the Root frame lies below
  snapshot_depth_ = std::min(snapshot_depth_, frames_.size());
  return Step::Resume;
}

bool encode(PyObject* value, PyObject* hook, bool check_circular, OutputBuffer& out) noexcept {
  // `value` is borrowed: the caller's argument, alive for the whole call.
#ifdef Py_GIL_DISABLED
  constexpr bool kFixedCalls = false;  // another thread may change any container
#else
  constexpr bool kFixedCalls = true;
#endif
  const bool ok = kFixedCalls && hook == nullptr ? FixedEncoder(check_circular).run(value, out)
                                                 : Encoder(hook, check_circular).run(value, out);
  if (!ok) out.release();
  return ok;
}

}  // namespace tamsel
