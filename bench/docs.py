"""Deterministic benchmark documents of the classic shapes.

Each generator takes a random.Random and a scale (1.0 gives documents of about
the size of the well-known corpus files) and returns a Python value that the
standard library's json can encode.  The same seed and scale always give the
same document, byte for byte, so figures from different runs compare.  New
generators go at the end of GENERATORS: a document's seed is its position
there, and the earlier documents must stay as they were.
"""

import json
import random

# Text that exercises the decoder's and encoder's string paths: ASCII, Latin,
# CJK, emoji (4-byte UTF-8), and characters that must be escaped.
_WORDS_ASCII = ("the quick brown fox jumps over lazy dog json fast parser "
                "python release today great news hello world").split()
_WORDS_OTHER = ["café", "naïve", "über", "smörgåsbord", "日本語", "テスト", "東京",
                "ありがとう", "中文", "한국어", "русский", "ελληνικά", "עברית",
                "العربية", "😀", "🚀", "🎉", "👍🏽", "∑", "€100", "…"]
_ESCAPED = ['"quoted"', "back\\slash", "line\nbreak", "tab\there", "C:\\path\\to",
            "ctrl\x01", "</script>", "a/b"]


def _text(rng, n_words, p_other=0.3, p_escape=0.05):
    out = []
    for _ in range(n_words):
        r = rng.random()
        if r < p_escape:
            out.append(rng.choice(_ESCAPED))
        elif r < p_escape + p_other:
            out.append(rng.choice(_WORDS_OTHER))
        else:
            out.append(rng.choice(_WORDS_ASCII))
    return " ".join(out)


def _user(rng, uid):
    name = _text(rng, rng.randint(1, 3), p_other=0.5, p_escape=0)
    return {
        "id": uid,
        "id_str": str(uid),
        "name": name,
        "screen_name": "user_%d" % (uid % 100000),
        "location": _text(rng, rng.randint(0, 3), p_other=0.6, p_escape=0),
        "description": _text(rng, rng.randint(0, 25)),
        "url": None if rng.random() < 0.5 else "https://example.com/u/%d" % uid,
        "protected": False,
        "followers_count": rng.randint(0, 2_000_000),
        "friends_count": rng.randint(0, 5000),
        "listed_count": rng.randint(0, 300),
        "created_at": "Sun Aug 31 00:%02d:%02d +0000 2014" % (rng.randint(0, 59), rng.randint(0, 59)),
        "favourites_count": rng.randint(0, 100000),
        "utc_offset": rng.choice([None, 32400, -18000, 3600]),
        "time_zone": rng.choice([None, "Tokyo", "Irkutsk", "Hawaii"]),
        "geo_enabled": rng.random() < 0.3,
        "verified": rng.random() < 0.05,
        "statuses_count": rng.randint(0, 200000),
        "lang": rng.choice(["ja", "en", "es", "ru", "ko"]),
        "profile_background_color": "C0DEED",
        "profile_image_url_https": "https://pbs.example.com/profile_images/%d/normal.jpeg" % uid,
        "default_profile": rng.random() < 0.5,
        "following": False,
        "notifications": False,
    }


def tweets(rng, scale=1.0):
    """Tweet-like: nested objects, much non-ASCII text, escapes (~640 kB at scale 1)."""
    statuses = []
    for i in range(max(1, int(400 * scale))):
        sid = 505874924095815681 + rng.randint(0, 10**9)
        text = _text(rng, rng.randint(5, 30))
        tags = [{"text": rng.choice(_WORDS_OTHER + _WORDS_ASCII), "indices": [a, a + rng.randint(2, 9)]}
                for a in sorted(rng.sample(range(140), rng.randint(0, 3)))]
        statuses.append({
            "metadata": {"result_type": "recent", "iso_language_code": rng.choice(["ja", "en", "es"])},
            "created_at": "Sun Aug 31 00:29:%02d +0000 2014" % rng.randint(0, 59),
            "id": sid,
            "id_str": str(sid),
            "text": text,
            "source": '<a href="https://example.com/app" rel="nofollow">app</a>',
            "truncated": False,
            "in_reply_to_status_id": None if rng.random() < 0.7 else sid - 17,
            "in_reply_to_screen_name": None,
            "user": _user(rng, rng.randint(1, 3_000_000_000)),
            "geo": None,
            "coordinates": None,
            "place": None,
            "retweet_count": rng.randint(0, 5000),
            "favorite_count": rng.randint(0, 5000),
            "entities": {
                "hashtags": tags,
                "symbols": [],
                "urls": [{"url": "https://t.co/%08x" % rng.getrandbits(32),
                          "expanded_url": "https://example.com/%s" % rng.choice(_WORDS_ASCII),
                          "indices": [rng.randint(0, 100), rng.randint(100, 140)]}
                         for _ in range(rng.randint(0, 2))],
                "user_mentions": [{"screen_name": "user_%d" % rng.randint(0, 99999),
                                   "name": _text(rng, 2, p_other=0.5, p_escape=0),
                                   "id": rng.randint(1, 3_000_000_000),
                                   "indices": [0, rng.randint(5, 15)]}
                                  for _ in range(rng.randint(0, 2))],
            },
            "favorited": False,
            "retweeted": rng.random() < 0.2,
            "lang": rng.choice(["ja", "en", "es", "und"]),
        })
    return {"statuses": statuses,
            "search_metadata": {"completed_in": 0.087, "max_id": 505874924095815681,
                                "query": "%E4%B8%80", "count": len(statuses)}}


def catalogue(rng, scale=1.0):
    """Catalogue-like: many small objects, integer values, repeated keys (~530 kB compact at scale 1)."""
    n_events = max(1, int(180 * scale))
    n_perf = max(1, int(500 * scale))
    events = {}
    for i in range(n_events):
        eid = 138586341 + i * 7
        events[str(eid)] = {
            "description": None,
            "id": eid,
            "logo": None if rng.random() < 0.6 else "/images/UE0AAAAACEKo%dQAAAAVDSVRN" % i,
            "name": _text(rng, rng.randint(1, 4), p_other=0.1, p_escape=0),
            "subTopicIds": [337184269 + rng.randint(0, 40) for _ in range(rng.randint(1, 5))],
            "subjectCode": None,
            "subtitle": None,
            "topicIds": [324846099 + rng.randint(0, 20) for _ in range(rng.randint(1, 3))],
        }
    performances = []
    for i in range(n_perf):
        cats = [{"areas": [{"areaId": 205705993 + rng.randint(0, 60), "blockIds": []}
                           for _ in range(rng.randint(1, 12))],
                 "seatCategoryId": 338937295 + rng.randint(0, 30)}
                for _ in range(rng.randint(1, 4))]
        performances.append({
            "eventId": 138586341 + rng.randrange(n_events) * 7,
            "id": 339887544 + i,
            "logo": None,
            "name": None,
            "prices": [{"amount": rng.choice([9500, 28500, 66500, 90250, 171000]),
                        "audienceSubCategoryId": 337100890,
                        "seatCategoryId": c["seatCategoryId"]} for c in cats],
            "seatCategories": cats,
            "seatMapImage": None,
            "start": 1372701600000 + rng.randint(0, 10**9),
            "venueCode": "PLEYEL_PLEYEL",
        })
    return {
        "areaNames": {str(205705993 + i): "Zone %d" % i for i in range(int(20 + 20 * scale))},
        "audienceSubCategoryNames": {"337100890": "Abonné"},
        "events": events,
        "performances": performances,
        "seatCategoryNames": {str(338937295 + i): "Catégorie %d" % i for i in range(31)},
        "topicNames": {str(324846099 + i): _text(rng, 2, p_other=0.2, p_escape=0) for i in range(21)},
        "venueNames": {"PLEYEL_PLEYEL": "Salle Pleyel"},
    }


def geometry(rng, scale=1.0):
    """Geometry-like: long arrays of floats, full 17-digit doubles (~2.2 MB at scale 1)."""
    features = []
    n_points_total = max(8, int(56000 * scale))
    left = n_points_total
    while left > 0:
        ring = []
        lon, lat = rng.uniform(-141.0, -52.0), rng.uniform(41.0, 83.0)
        for _ in range(min(left, rng.randint(50, 5000))):
            lon += rng.uniform(-0.01, 0.01)
            lat += rng.uniform(-0.01, 0.01)
            ring.append([lon, lat])
        left -= len(ring)
        features.append(ring)
    return {"type": "FeatureCollection",
            "features": [{"type": "Feature", "properties": {"name": "Canada"},
                          "geometry": {"type": "Polygon", "coordinates": features}}]}


def integers(rng, scale=1.0):
    """Integer-heavy: rows of integers of every magnitude within 64 bits (~830 kB at scale 1)."""
    def one():
        r = rng.random()
        if r < 0.35:
            return rng.randint(0, 99)
        if r < 0.6:
            return rng.randint(-100000, 1000000)
        if r < 0.8:
            return rng.randint(-2**53, 2**53)
        return rng.randint(-2**63, 2**63 - 1)
    rows = [[one() for _ in range(16)] for _ in range(max(1, int(5000 * scale)))]
    return {"columns": ["c%d" % i for i in range(16)], "rows": rows,
            "totals": {"count": len(rows), "max": 2**63 - 1, "min": -2**63}}


def deep(rng, scale=1.0, depth=200):
    """Deep nesting: many values nested `depth` levels, alternating objects and arrays (~340 kB)."""
    items = []
    for i in range(max(1, int(300 * scale))):
        v = rng.choice([i, "leaf", None, True, 1.5])
        for level in range(depth):
            if level % 2:
                v = {"k": v, "n": level} if rng.random() < 0.3 else {"k": v}
            else:
                v = [v, level] if rng.random() < 0.3 else [v]
        items.append(v)
    return items


def tweets_escaped(rng, scale=1.0):
    """The tweet-like shape written as ASCII, every non-ASCII character a \\u escape (~0.7 MB)."""
    return tweets(rng, scale)


# Words whose characters all fit one storage width of str: 1 byte (Latin-1),
# 2 bytes (rest of the Basic Multilingual Plane), 4 bytes (beyond it).
_WORDS_LATIN1 = ["café", "naïve", "über", "smörgåsbord", "façade", "jalapeño", "Größe", "élève", "Ærø"]
_WORDS_BMP = ["日本語", "テスト", "東京", "ありがとう", "中文", "한국어", "русский", "ελληνικά",
              "עברית", "العربية", "∑", "€100", "…"]
_WORDS_ASTRAL = ["😀", "🚀", "🎉", "👍🏽", "𝄞", "𠜎"]


def _long_text(rng, n_words, kind):
    """About 7 bytes a word; kind 0 is pure ASCII, 1, 2 and 4 add words of
    that storage width (and the narrower ones) to one word in six."""
    pool = {0: [], 1: _WORDS_LATIN1, 2: _WORDS_LATIN1 + _WORDS_BMP,
            4: _WORDS_LATIN1 + _WORDS_BMP + _WORDS_ASTRAL}[kind]
    out = []
    for i in range(n_words):
        if pool and rng.random() < 1 / 6:
            out.append(rng.choice(pool))
        else:
            out.append(rng.choice(_WORDS_ASCII))
        if rng.random() < 0.01:  # paragraphs
            out.append("\n\n")
    return " ".join(out)


def long_strings(rng, scale=1.0):
    """Articles: long text strings of 1-30 kB, half pure ASCII, the rest with
    non-ASCII words of each storage width (~1 MB at scale 1)."""
    articles = []
    for i in range(max(1, int(160 * scale))):
        kind = rng.choice([0, 0, 0, 1, 2, 4])
        articles.append({"id": i, "title": _long_text(rng, rng.randint(4, 12), kind),
                         "body": _long_text(rng, rng.randint(150, 2000 if scale >= 0.1 else 200), kind)})
    return {"articles": articles}


def _record(rng, i):
    return {"id": i, "name": "user%d" % rng.randint(0, 99999),
            "email": "u%d@example.com" % rng.randint(0, 99999),
            "active": rng.random() < 0.8, "score": rng.randint(0, 1000),
            "ratio": round(rng.random(), 3), "tags": rng.sample(_WORDS_ASCII, rng.randint(0, 3)),
            "city": rng.choice(["Oslo", "Lyon", "Köln", "Osaka", "Porto", "São Paulo"]),
            "parent": None if rng.random() < 0.5 else rng.randint(0, 10000)}


def records(rng, scale=1.0):
    """Many short flat objects, the shape of an API listing (~150 kB at scale 1)."""
    return {"count": 0, "next": None,
            "results": [_record(rng, i) for i in range(max(1, int(1000 * scale)))]}


def small(rng, scale=1.0):
    """A small API response of a few records (~3 kB at any scale): per-call cost."""
    return {"status": "ok", "page": 1, "results": [_record(rng, i) for i in range(16)]}


GENERATORS = {
    "tweets": tweets,
    "catalogue": catalogue,
    "geometry": geometry,
    "integers": integers,
    "deep": deep,
    "tweets_escaped": tweets_escaped,
    "long_strings": long_strings,
    "records": records,
    "small": small,
}
# Written with ensure_ascii=True; all others keep non-ASCII text as it is.
ASCII_ONLY = {"tweets_escaped"}


def document(name, scale=1.0, seed=20240601):
    """The generated document NAME as compact UTF-8 JSON."""
    i = list(GENERATORS).index(name)
    value = GENERATORS[name](random.Random(seed + i), scale)
    return json.dumps(value, ensure_ascii=name in ASCII_ONLY, separators=(",", ":")).encode()


def generate(scale=1.0, seed=20240601):
    """Yields (name, bytes) for each generated document, as compact UTF-8 JSON."""
    for name in GENERATORS:
        yield name, document(name, scale, seed)
