"""The file-transfer records on the wire, for tests that read a journal of raw records.

A record is a 16-bit command, a 16-bit payload length and the payload, all numbers
little-endian. Each command's payload is a run of fields in one of these shapes:

  B  one byte              H  16-bit number        W  32-bit number
  Q  64-bit number sent as two 32-bit words, low word first
  T  date and time: day, month, 16-bit year, minute, hour, hundredths, second
  Z  text ending with a zero byte (the receiver keeps at most n-1 characters)
  F  n bytes as they stand (a text there is cut at the field's last byte)
  R  the rest of the record as text (at most n-1 bytes kept)
  X  n bytes as they stand, not a text

The commands 17 to 28 have one layout as requests (caller to serving engine) and another
as answers; every other command has one layout for both.

    records = decode_stream(data, "answer")
    for r in records: print(r.command, r.fields)

As a program it reads a test Host's journal (one JSON object a line; the lines of kind
"record" hold one raw record in hexadecimal with its direction, "in" from the caller) and
prints one JSON object a line per record: seq, dir, command, length, hex, fields, error.
Texts and byte fields print as strings of their byte values (Latin-1), times as lists.

    qfm_records.py journal.jsonl
"""

import json
import struct
import sys
from collections import namedtuple

HEADER = struct.Struct("<HH")
PAYLOAD_MAX = 5116

Record = namedtuple("Record", "command length payload fields error")


class RecordError(ValueError):
    pass


# A field: (name, shape, size for Z/F/R).
def B(name): return (name, "B", 0)
def H(name): return (name, "H", 0)
def W(name): return (name, "W", 0)
def Q(name): return (name, "Q", 0)
def T(name): return (name, "T", 0)
def Z(name, n): return (name, "Z", n)
def F(name, n): return (name, "F", n)
def R(name, n): return (name, "R", n)
def X(name, n): return (name, "X", n)


FIXED = {"B": struct.Struct("<B"), "H": struct.Struct("<H"), "W": struct.Struct("<I"),
         "Q": struct.Struct("<II"), "T": struct.Struct("<BBHBBBB")}

DRIVE_ENTRY = [H("drive"), H("type"), B("flag"), F("text", 50)]          # 55 bytes
DRIVE_INFO_ENTRY = [H("drive"), H("type"), Q("total"), Q("used"), Q("free"),
                    F("file_system", 50), F("volume", 50), F("text", 80)]  # 208 bytes
DRIVE_ENTRY_SIZE = 55
DRIVE_INFO_SIZE = 208

# Layouts shared by both directions: command -> (fields, minimum length).
ONE_WORD = ([W("value")], 4)
TWO_WORDS = ([W("first"), W("second")], 8)
END = ([W("job_id"), W("code"), W("extended_code")], 12)
REPLY = ([W("first"), W("code"), W("extended_code"), Q("value"), W("word"), B("flag")], 25)
FILE_DESCRIPTION = ([W("word1"), W("word2"), W("word3"), Q("size"), W("word4"), B("flag"),
                     T("written"), T("created"), T("accessed"), B("attributes"), Q("value")], 58)
FILE_HEADER = ([W("flags"), Q("size"), B("attributes"), T("written"), T("created"),
                T("accessed"), Z("name", 300)], 38)
NO_PAYLOAD = ([], 0)

BOTH = {
    1: ([H("version"), B("platform"), B("role"), B("compression"), B("flag"),
         W("capabilities"), W("clock"), W("extended_rights"), W("zero"), B("drive"),
         W("three"), X("reserved", 7)], 34),
    2: NO_PAYLOAD,
    3: ([W("code"), W("extended_code"), W("command"), W("job_id")], 16),
    4: NO_PAYLOAD,
    16: ([H("epoch")], 2),
    33: "raw",
    36: NO_PAYLOAD,
    37: NO_PAYLOAD,
    38: ([W("job_id"), W("action"), W("code"), W("extended_code"), Z("text", 1656)], 17),
    39: ([W("job_id"), W("flags"), W("word"), T("time"), F("source", 300),
          F("destination", 300)], 620),
    41: REPLY,
    43: "run",
    45: ([W("word1"), W("word2"), W("mode"), Z("path", 560)], 13),
    46: "browse",
    51: ([W("word1"), W("word2"), Z("path", 560)], 9),
    62: "run_long",
    64: FILE_HEADER,
    65: REPLY,
    66: "raw",
    70: "raw",
    74: "signatures",
    82: FILE_HEADER,
    96: ([W("word1"), W("word2"), Z("text", 560)], 9),
}
for c in (35, 47, 49, 50, 53, 54, 56, 58, 60, 67, 71, 73, 81):
    BOTH[c] = ONE_WORD
for c in (42, 48, 69, 76, 83):
    BOTH[c] = TWO_WORDS
for c in (40, 44, 52, 55, 57, 59, 61, 97):
    BOTH[c] = END
for c in (63, 85):
    BOTH[c] = FILE_DESCRIPTION
for c in (68, 72, 75, 77, 78, 79, 80, 84):
    BOTH[c] = NO_PAYLOAD

REQUESTS = {
    17: NO_PAYLOAD,
    18: ([R("path", 260)], 0),
    19: ([R("path", 260)], 0),
    20: ([R("path", 300)], 0),
    21: ([B("flag"), Z("path", 300)], 2),
    22: ([Z("path", 260)], 1),
    23: ([W("request"), Z("path", 300)], 5),
    24: ([F("old_path", 560), F("new_path", 560)], 1120),
    25: ([B("flag"), Z("path", 260)], 2),
    26: NO_PAYLOAD,
    28: NO_PAYLOAD,
}

ANSWERS = {
    17: "drive_list",
    18: ([T("written"), B("attributes"), R("names", 300)], 10),
    19: ([T("written"), B("attributes"), Q("size"), R("names", 300)], 18),
    20: "icons",
    21: ([F("folder", 260), F("name", 300), F("short_name", 300), Q("size"), Q("value"),
          B("attributes"), T("written"), T("created"), T("accessed")], 901),
    22: REPLY,
    23: ([W("kind"), W("code"), W("extended_code"), Z("path", 300)], 13),
    24: REPLY,
    25: ([B("state"), W("files"), Q("bytes")], 13),
    26: "drive_info",
    27: ([W("kind"), W("code"), W("extended_code"), T("written"), T("created"),
          T("accessed"), B("attributes"), Q("size"), Z("path", 300)], 46),
    28: "drives_and_folders",
}


def _text(raw):
    return bytes(raw).split(b"\0", 1)[0]


class _Cursor:
    def __init__(self, payload):
        self.data = payload
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if self.left() < n:
            raise RecordError("too short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out


def _read_fields(cursor, fields):
    out = {}
    for name, shape, n in fields:
        if shape in FIXED:
            s = FIXED[shape]
            values = s.unpack(cursor.take(s.size))
            if shape == "Q":
                out[name] = values[0] | (values[1] << 32)
            elif shape == "T":
                out[name] = values
            else:
                out[name] = values[0]
        elif shape == "Z":
            rest = cursor.data[cursor.pos:]
            zero = rest.find(b"\0")
            length = len(rest) if zero < 0 else zero
            out[name] = bytes(rest[:min(length, n - 1)])
            cursor.pos += length + (0 if zero < 0 else 1)
        elif shape == "F":
            out[name] = _text(cursor.take(n)[:n - 1])
        elif shape == "X":
            out[name] = bytes(cursor.take(n))
        elif shape == "R":
            rest = bytes(cursor.data[cursor.pos:])
            cursor.pos = len(cursor.data)
            out[name] = rest[:n - 1]
    return out


def _counted(cursor, before, entry, entry_size, header_size, limit, length):
    out = _read_fields(cursor, before)
    count = out["count"]
    if count > (length - header_size) // entry_size or (limit is not None and count > limit):
        raise RecordError("count %d does not fit" % count)
    out["entries"] = [_read_fields(cursor, entry) for _ in range(count)]
    return out


def _special(kind, payload):
    c = _Cursor(payload)
    n = len(payload)
    if kind == "raw":
        return {"data": bytes(payload)}
    if kind == "drive_list":
        if n < 4:
            raise RecordError("too short")
        return _counted(c, [H("word"), H("count")], DRIVE_ENTRY, DRIVE_ENTRY_SIZE, 4, None, n)
    if kind == "drive_info":
        if n < 4:
            raise RecordError("too short")
        return _counted(c, [H("word"), H("count")], DRIVE_INFO_ENTRY, DRIVE_INFO_SIZE, 4, 23, n)
    if kind == "drives_and_folders":
        if n < 2604:
            raise RecordError("too short")
        folders = [F("folder%d" % i, 260) for i in range(10)]
        out = _counted(c, folders + [H("word"), H("count")], DRIVE_ENTRY, DRIVE_ENTRY_SIZE,
                       2604, 23, n)
        out["folders"] = [out.pop("folder%d" % i) for i in range(10)]
        return out
    if kind == "icons":
        if n < 2:
            raise RecordError("too short")
        size = struct.unpack_from("<H", payload)[0]
        if size >= 5115 or size > n - 2:
            raise RecordError("icon size %d" % size)
        return {"size": size, "data": bytes(payload[2:2 + size])}
    if kind == "signatures":
        if n < 8:
            raise RecordError("too short")
        count, word = struct.unpack_from("<II", payload)
        if count >= 1278 or count > (n - 8) // 4:
            raise RecordError("signature count %d" % count)
        return {"count": count, "word": word,
                "signatures": list(struct.unpack_from("<%dI" % count, payload, 8))}
    if kind == "browse":
        if n == 917:
            return _read_fields(c, [W("word0"), W("word1"), W("word2"), W("word3"),
                                    T("written"), T("created"), T("accessed"),
                                    B("attributes"), Q("size"), Q("value"),
                                    F("folder", 300), F("name", 300), F("short_name", 260)])
        if n < 16:
            raise RecordError("too short")
        out = _read_fields(c, [W("word0"), W("word1"), W("word2"), W("word3")])
        if n >= 20:
            tail = _counted(c, [H("word"), H("count")], DRIVE_ENTRY, DRIVE_ENTRY_SIZE, 20,
                            None, n)
            out.update(drive_word=tail["word"], count=tail["count"], entries=tail["entries"])
        return out
    if kind == "run":
        if n < 573:
            raise RecordError("too short")
        out = _read_fields(c, [W("job_id"), W("flags"), W("word"), F("program", 560)])
        need = len(out["program"]) + 1
        if n < 572 + need:
            raise RecordError("parameters missing")
        out["parameters"] = _text(c.take(need))
        return out
    if kind == "run_long":
        if n < 576:
            raise RecordError("too short")
        out = _read_fields(c, [W("job_id"), W("flags"), W("word2"), W("word3"),
                               F("program", 560)])
        rest = bytes(payload[576:])
        if out["flags"] & 0x80000000 and rest[:1] == b"\0":
            rest = rest[1:]
        out["parameters"] = _text(rest[:559])
        out["flags"] &= 0x7FFFFFFF
        return out
    raise AssertionError(kind)


def layout(command, table):
    """The layout of a command in the "request" or "answer" table, or None."""
    if 17 <= command <= 28:
        return (REQUESTS if table == "request" else ANSWERS).get(command)
    return BOTH.get(command)


def decode_payload(command, payload, table):
    """The fields of one record as a dict; RecordError when the record is too short."""
    spec = layout(command, table)
    if spec is None:
        return {"data": bytes(payload)}
    if isinstance(spec, str):
        return _special(spec, payload)
    fields, minimum = spec
    if table == "answer" and command in (18, 19) and len(payload) == 0:
        return {"end_of_list": True}
    if len(payload) < minimum:
        raise RecordError("command %d: %d bytes, at least %d" % (command, len(payload), minimum))
    return _read_fields(_Cursor(payload), fields)


def decode_stream(data, table):
    """Every record of a byte stream: a list of Record. A record that cannot be decoded
    carries its error text; a stream cut inside a record ends with an error record."""
    out = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < HEADER.size:
            out.append(Record(None, None, bytes(data[pos:]), None, "short header"))
            break
        command, length = HEADER.unpack_from(data, pos)
        if length > len(data) - pos - HEADER.size:
            out.append(Record(command, length, bytes(data[pos + 4:]), None, "short record"))
            break
        payload = bytes(data[pos + 4:pos + 4 + length])
        try:
            out.append(Record(command, length, payload, decode_payload(command, payload, table),
                              None))
        except RecordError as e:
            out.append(Record(command, length, payload, None, str(e)))
        pos += 4 + length
    return out


def _jsonable(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("latin-1")
    if isinstance(value, (tuple, list)):
        return [_jsonable(v) for v in value]
    if isinstance(value, dict):
        return {k: _jsonable(v) for k, v in value.items()}
    return value


def decode_journal(lines):
    """The records of a journal's lines, each a dict ready for JSON: a record from the
    caller ("in") is read with the request table, one to it with the answer table."""
    out = []
    for line in lines:
        if not line.strip():
            continue
        entry = json.loads(line)
        if entry.get("kind") != "record":
            continue
        table = "request" if entry["dir"] == "in" else "answer"
        for r in decode_stream(bytes.fromhex(entry["hex"]), table):
            out.append({"seq": entry["seq"], "dir": entry["dir"], "command": r.command,
                        "length": r.length, "hex": r.payload.hex(),
                        "fields": _jsonable(r.fields), "error": r.error})
    return out


def main(argv):
    if len(argv) != 1:
        sys.stderr.write("usage: qfm_records.py <journal.jsonl>\n")
        return 2
    with open(argv[0], encoding="utf-8") as f:
        for record in decode_journal(f):
            print(json.dumps(record, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
