"""The codecs compared: tamsel and the peers a user would pick instead.

Each codec offers the four directions of the benchmark, each as a callable of
one argument:
  decode bytes  bytes -> value      (tamsel.loadb)
  decode str    str -> value        (tamsel.loads)
  encode bytes  value -> bytes      (tamsel.dumpb)
  encode str    value -> str        (tamsel.dumps)
A peer without a native form of a direction gets its nearest equivalent: an
encoder that only makes str is followed by .encode() for bytes, one that only
makes bytes by .decode() for str.  Encoders are asked for compact output with
non-ASCII text left as it is, the form tamsel writes.  The peers are imported
only here, and only when installed: they are never dependencies of the module.
"""

import importlib
import importlib.metadata
import json

DIRECTIONS = ("decode bytes", "decode str", "encode bytes", "encode str")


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
    "orjson": _orjson,
    "msgspec": _msgspec,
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
