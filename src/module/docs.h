// Doc strings of the module's callables. Each starts with its signature line,
// then "--" and an empty line: the interpreter turns that head into
// __text_signature__ and keeps the rest as __doc__.
#pragma once

namespace tamsel::docs {

// This is a macro because only string literals join with their neighbours at compile time; a
// constant array could not follow the signature heads below. Every line but the last needs its
// closing backslash, and a // comment inside would swallow the lines after it, since lines are
// joined before comments are removed.
#define TAMSEL_LOAD_TEXT                                                             \
  "Deserialize a JSON-encoded value.\n"                                              \
  "\n"                                                                               \
  "Accepts `bytes` or `str`. Passing `bytes` is more efficient, because a `str`\n"   \
  "has to be encoded as UTF-8 first.\n"                                              \
  "\n"                                                                               \
  "`object_hook` may be set to a function. It is called with the `dict` of every\n"  \
  "fully deserialized JSON object as its only argument, and its return value\n"      \
  "(which may be that same `dict`) takes the `dict`'s place in the result. Use it\n" \
  "to deserialize custom types.\n"                                                   \
  "\n"                                                                               \
  "`depth_limit` bounds how deeply the deserialized structure may nest. If it is\n"  \
  "given and exceeded, an error is raised at once. tamsel deserializes with a\n"     \
  "heap-based stack, so arbitrarily deep input cannot overflow the stack; very\n"    \
  "deep input still allocates many Python objects and may take unreasonably long,\n" \
  "which makes it a denial-of-service risk when the input comes from a source\n"     \
  "outside the caller's control."

// The head repeats by hand what kLoadKeywords and the extract functions do: the star marks the
// keyword-only names, and both None defaults behave like an argument not passed. A renamed or
// added parameter has to be changed in both places, or introspection shows a signature that
// binding refuses.
inline constexpr const char kLoads[] =
    "loads(json, *, object_hook=None, depth_limit=None)\n--\n\n" TAMSEL_LOAD_TEXT;
// loadb cannot share the array above. The interpreter compares the name in the head with the
// callable's own name, and where they differ it sets no __text_signature__ and leaves the head in
// __doc__.
inline constexpr const char kLoadb[] =
    "loadb(json, *, object_hook=None, depth_limit=None)\n--\n\n" TAMSEL_LOAD_TEXT;

// The text starts at the type list, without a summary, because the summary is where the two users
// differ. Each puts its own sentence and an empty line in front. Quotes inside the text must stay
// escaped, or they would end the literal.
#define TAMSEL_DUMP_TEXT                                                             \
  "Supported types:\n"                                                               \
  "\n"                                                                               \
  "- `None` becomes `null`.\n"                                                       \
  "- `bool` becomes `true` or `false`.\n"                                            \
  "- `str` becomes a string.\n"                                                      \
  "- `int` becomes a number; arbitrarily large values are written without loss\n"    \
  "  of precision.\n"                                                                \
  "- `float` becomes a number; the non-finite values (`NaN`, `inf`, `-inf`) make\n"  \
  "  serialization fail with `ValueError`.\n"                                        \
  "- `list` and `tuple` become arrays.\n"                                            \
  "- `dict` becomes an object; its keys are converted to strings as JSON\n"          \
  "  requires. Supported key types:\n"                                               \
  "  - `str`\n"                                                                      \
  "  - `bool`\n"                                                                     \
  "  - `int`\n"                                                                      \
  "  - `None`, which becomes \"null\"\n"                                             \
  "- `tamsel.Fragment` writes its contents directly.\n"                              \
  "\n"                                                                               \
  "Other types may cause `ValueError`; an object hook gets the chance to convert\n"  \
  "them.\n"                                                                          \
  "\n"                                                                               \
  "`object_hook` may be set to a function. It is called with each value of an\n"     \
  "unsupported type. If it returns a supported value, serialization goes on with\n"  \
  "that value; otherwise it fails with `ValueError`.\n"                              \
  "\n"                                                                               \
  "With `check_circular` set to `True` (the default), a cycle in the object graph\n" \
  "raises `ValueError`. When it is disabled, cycles go undetected and the call\n"    \
  "only ends when memory runs out, with `MemoryError`. Benchmarks showed no\n"       \
  "significant difference in speed between the two settings."

// The default check_circular=True agrees with extract_flag, which gives true for a slot left null.
// Changing the default means changing both.
inline constexpr const char kDumps[] =
    "dumps(value, *, object_hook=None, check_circular=True)\n--\n\n"
    "Serialize a value into a JSON `str`.\n\n" TAMSEL_DUMP_TEXT;
// Apart from the name in the head, only the summary differs from kDumps: this one promises `bytes`
// in UTF-8 instead of `str`.
inline constexpr const char kDumpb[] =
    "dumpb(value, *, object_hook=None, check_circular=True)\n--\n\n"
    "Serialize a value into a UTF-8 encoded JSON `bytes`.\n\n" TAMSEL_DUMP_TEXT;

// The head says Fragment, not __new__, because this is the doc of the type, whose name is compared
// after its last dot. The text is written out in full as no other callable shares it. With
// validate=False the depth_limit has no effect, yet fragment_new still converts it first, so a
// zero or a wrong type raises even then.
inline constexpr const char kFragment[] =
    "Fragment(bytes, *, validate=True, depth_limit=None)\n--\n\n"
    "Create a JSON fragment from a `bytes` value, which must contain an already\n"
    "encoded JSON value.\n"
    "\n"
    "When a fragment is met during serialization, its contents are emitted\n"
    "directly. Use it to place one JSON-encoded value inside a structure that will\n"
    "be serialized to JSON, without the cost of deserializing and re-serializing it.\n"
    "\n"
    "By default the `bytes` value is validated, and an error is raised if it does\n"
    "not contain valid JSON. Pass `validate=False` to skip validation.\n"
    "\n"
    "`depth_limit` bounds how deeply the structure may nest when validation is\n"
    "enabled. If it is given and exceeded during validation, an error is raised at\n"
    "once.";

#undef TAMSEL_LOAD_TEXT
#undef TAMSEL_DUMP_TEXT

}  // namespace tamsel::docs
