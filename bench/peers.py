"""The codecs compared: tamsel and the peers a user would pick instead.

Each codec offers the four operations of the benchmark, each as a callable of
one argument:
  decode bytes  bytes -> value      (tamsel.loadb)
  decode str    str -> value        (tamsel.loads)
  encode bytes  value -> bytes      (tamsel.dumpb)
  encode str    value -> str        (tamsel.dumps)
A peer without a native form of an operation gets its nearest equivalent: an
encoder that only makes str is followed by .encode() for bytes, one that only
makes bytes by .decode() for str, a decoder that only reads bytes gets
str.encode() first.  A decode-only peer has no encode operations.  Encoders are
asked for compact output with non-ASCII text left as it is, the form tamsel
writes.  The peers are imported only here, and only when installed: they are
never dependencies of the module.

The benchmark's directions (DIRECTIONS) are the four operations plus decoding
from str and the two encodes run cold: each call gets an argument of its own,
a str fresh from bytes.decode or a value fresh from json.loads, so that no str
carries the UTF-8 form that the interpreter attaches to a str once asked for
it (as some codecs do: decoders that read a str through that form, and
ssrjson's encoder on purpose).  A decode from a str that every call makes
anew is what a server decoding the text of its requests sees.
"""

import importlib
import importlib.metadata
import json

OPERATIONS = ("decode bytes", "decode str", "encode bytes", "encode str")
DIRECTIONS = OPERATIONS + ("decode str cold", "encode bytes cold", "encode str cold")


def operation(direction):
    """The operation that DIRECTION times ("encode bytes cold" -> "encode bytes")."""
    return direction.removesuffix(" cold")


def is_cold(direction):
    return direction.endswith(" cold")


class Codec:
    def __init__(self, name, version, ops, note=""):
        self.name = name
        self.version = version
        self.ops = ops
        self.note = note


def _version(module, dist):
    v = getattr(module, "__version__", None)
    if v:
        return str(v)
    try:
        return importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        return "?"


def _tamsel():
    import tamsel
    return Codec("tamsel", "checkout", {
        "decode bytes": tamsel.loadb,
        "decode str": tamsel.loads,
        "encode bytes": tamsel.dumpb,
        "encode str": tamsel.dumps,
    })


def _orjson():
    import orjson
    dumps = orjson.dumps
    return Codec("orjson", _version(orjson, "orjson"), {
        "decode bytes": orjson.loads,
        "decode str": orjson.loads,
        "encode bytes": dumps,
        "encode str": lambda v: dumps(v).decode(),
    })


def _msgspec():
    import msgspec
    dec, enc = msgspec.json.Decoder(), msgspec.json.Encoder()
    encode = enc.encode
    return Codec("msgspec", _version(msgspec, "msgspec"), {
        "decode bytes": dec.decode,
        "decode str": dec.decode,
        "encode bytes": encode,
        "encode str": lambda v: encode(v).decode(),
    })


def _ujson():
    import ujson
    dumps = ujson.dumps
    return Codec("ujson", _version(ujson, "ujson"), {
        "decode bytes": ujson.loads,
        "decode str": ujson.loads,
        "encode bytes": lambda v: dumps(v, ensure_ascii=False, escape_forward_slashes=False).encode(),
        "encode str": lambda v: dumps(v, ensure_ascii=False, escape_forward_slashes=False),
    })


def _rapidjson():
    import rapidjson
    dumps = rapidjson.dumps
    return Codec("rapidjson", _version(rapidjson, "python-rapidjson"), {
        "decode bytes": rapidjson.loads,
        "decode str": rapidjson.loads,
        "encode bytes": lambda v: dumps(v, ensure_ascii=False).encode(),
        "encode str": lambda v: dumps(v, ensure_ascii=False),
    })


def _simplejson():
    import simplejson
    dumps = simplejson.dumps
    note = ""
    try:
        importlib.import_module("simplejson._speedups")
    except ImportError:
        note = "pure Python (no C speedups)"
    return Codec("simplejson", _version(simplejson, "simplejson"), {
        "decode bytes": simplejson.loads,
        "decode str": simplejson.loads,
        "encode bytes": lambda v: dumps(v, ensure_ascii=False, separators=(",", ":")).encode(),
        "encode str": lambda v: dumps(v, ensure_ascii=False, separators=(",", ":")),
    }, note)


def _ssrjson():
    # By default ssrjson's dumps_to_bytes attaches the UTF-8 form to every
    # non-ASCII str it writes, as the interpreter's own PyUnicode_AsUTF8 would
    # (its dumps does not); that is what a user gets, so it is left on.  The
    # note names the vector unit it chose at run time.
    import ssrjson
    try:
        note = "%s forms" % ssrjson.get_current_features()["simd"]
    except (AttributeError, KeyError, TypeError):
        note = ""
    return Codec("ssrjson", _version(ssrjson, "ssrjson"), {
        "decode bytes": ssrjson.loads,
        "decode str": ssrjson.loads,
        "encode bytes": ssrjson.dumps_to_bytes,
        "encode str": ssrjson.dumps,
    }, note)


def _jiter(cache_mode):
    import jiter
    from_json = jiter.from_json
    if cache_mode is None:
        name, note = "jiter", "decode only, from bytes: a str is encoded first; its default key cache"

        def decode(b):
            return from_json(b)
    else:
        name, note = "jiter-nocache", 'decode only, as jiter; cache_mode="none": every key a new str'

        def decode(b):
            return from_json(b, cache_mode=cache_mode)
    return Codec(name, _version(jiter, "jiter"), {
        "decode bytes": decode,
        "decode str": lambda s: decode(s.encode()),
    }, note)


def _json():
    import sys
    dumps = json.dumps
    note = "" if json.decoder.c_scanstring is not None else "without its C accelerator"
    return Codec("json", "stdlib %d.%d" % sys.version_info[:2], {
        "decode bytes": json.loads,
        "decode str": json.loads,
        "encode bytes": lambda v: dumps(v, ensure_ascii=False, separators=(",", ":")).encode(),
        "encode str": lambda v: dumps(v, ensure_ascii=False, separators=(",", ":")),
    }, note)


# In table order; the standard library last.
PEERS = {
    "ssrjson": _ssrjson,
    "orjson": _orjson,
    "msgspec": _msgspec,
    "jiter": lambda: _jiter(None),
    "jiter-nocache": lambda: _jiter("none"),
    "ujson": _ujson,
    "rapidjson": _rapidjson,
    "simplejson": _simplejson,
    "json": _json,
}


def load(only=None):
    """Returns ([Codec], [(name, reason)]): tamsel first, then the installed peers."""
    codecs, missing = [_tamsel()], []
    for name, make in PEERS.items():
        if only is not None and name not in only:
            continue
        try:
            codecs.append(make())
        except ImportError as e:
            missing.append((name, "not installed (%s)" % e))
    return codecs, missing


def get(name):
    return _tamsel() if name == "tamsel" else PEERS[name]()
