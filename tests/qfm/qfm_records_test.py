"""The Python reader of file-transfer records against what the engine's encoder writes.

    qfm_records_test.py <golden writer program>
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qfm_records  # noqa: E402

WHEN = (29, 2, 2024, 30, 13, 50, 7)
WRITER = None


def golden(name):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([WRITER, folder], check=True)
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()


class RecordsFromTheEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.requests = qfm_records.decode_stream(golden("requests.bin"), "request")
        cls.answers = qfm_records.decode_stream(golden("answers.bin"), "answer")

    def test_every_record_decodes(self):
        for r in self.requests + self.answers:
            self.assertIsNone(r.error, r)
        self.assertEqual([r.command for r in self.requests],
                         [1, 18, 21, 24, 23, 39, 43, 62, 64, 74, 17, 4])
        self.assertEqual([r.command for r in self.answers],
                         [3, 17, 19, 18, 20, 26, 28, 38, 46, 46, 65, 25, 27])

    def test_requests(self):
        start, folders, info, rename, delete, copy, run, run_long, header, sig, drives, flush = \
            [r.fields for r in self.requests]
        self.assertEqual(self.requests[0].length, 34)
        self.assertEqual((start["version"], start["platform"], start["role"],
                          start["compression"], start["capabilities"], start["clock"],
                          start["drive"], start["three"]),
                         (256, 3, 3, 2, 0x1401, 0x12345678, 3, 3))
        self.assertEqual(folders["path"], b"C:\\Users\0")
        self.assertEqual(self.requests[1].payload, b"C:\\Users\0")
        self.assertEqual((info["flag"], info["path"]), (255, b"C:\\a.txt"))
        self.assertEqual(self.requests[3].length, 1120)
        self.assertEqual((rename["old_path"], rename["new_path"]), (b"C:\\old", b"C:\\new"))
        self.assertEqual(self.requests[4].payload, b"\x10\0\0\0\0")
        self.assertEqual(self.requests[5].length, 620)
        self.assertEqual((copy["job_id"], copy["flags"], copy["time"], copy["source"],
                          copy["destination"]),
                         (11, 0x10002, WHEN, b"C:\\src\\*.*", b"D:\\dst"))
        self.assertEqual(self.requests[6].length, 12 + 560 + 11)
        self.assertEqual((run["program"], run["parameters"]), (b"notepad.ex", b"c:\\a\\long."))
        self.assertEqual((run_long["flags"], run_long["parameters"]),
                         (5, b"a much longer parameters text"))
        self.assertEqual(self.requests[7].payload[4:8], b"\x05\0\0\x80")
        self.assertEqual((header["flags"], header["size"], header["attributes"],
                          header["written"], header["name"]),
                         (14, 0x100000002, 0x21, WHEN, b"a.txt"))
        self.assertEqual(self.requests[8].length, 37 + 6 + 1)  # the reserved byte
        self.assertEqual(sig["signatures"], [0xDEADBEEF, 1, 2])
        self.assertEqual(sig["word"], 4096)
        self.assertEqual((self.requests[10].length, self.requests[11].length), (0, 0))

    def test_answers(self):
        a = [r.fields for r in self.answers]
        self.assertEqual(a[0], {"code": 2, "extended_code": 80, "command": 39, "job_id": 11})
        self.assertEqual(self.answers[1].length, 4 + 2 * 55)
        self.assertEqual([(e["drive"], e["type"], e["flag"], e["text"]) for e in a[1]["entries"]],
                         [(2, 3, 1, b"C:"), (3, 5, 0, b"D: DVD")])
        self.assertEqual((a[2]["written"], a[2]["attributes"], a[2]["size"]),
                         (WHEN, 0x20, 5000000000))
        self.assertEqual(a[2]["names"], b"long name.txt\0LONGNA~1.TXT\0")
        self.assertEqual(a[3], {"end_of_list": True})
        self.assertEqual(a[4], {"size": 3, "data": b"\1\2\3"})
        drive = a[5]["entries"][0]
        self.assertEqual((a[5]["count"], drive["total"], drive["free"], drive["file_system"],
                          drive["text"]), (1, 1000000000000, 7, b"NTFS", b"C: System"))
        self.assertEqual(self.answers[6].length, 2604 + 55)
        self.assertEqual(a[6]["folders"][:3], [b"C:\\Users\\me", b"C:\\Users\\me\\Desktop", b""])
        self.assertEqual(a[6]["entries"][0]["text"], b"C:")
        self.assertEqual((a[7]["job_id"], a[7]["action"], a[7]["text"]), (11, 47, b"copied"))
        self.assertEqual(self.answers[8].length, 917)
        self.assertEqual((a[8]["word0"], a[8]["written"], a[8]["attributes"], a[8]["folder"],
                          a[8]["name"]), (11, WHEN, 0x10, b"C:\\dir", b"name"))
        self.assertEqual(self.answers[9].length, 16 + 4 + 55)
        self.assertEqual((a[9]["word0"], a[9]["count"], a[9]["entries"][0]["text"]),
                         (12, 1, b"A:"))
        self.assertEqual(self.answers[10].length, 25)
        self.assertEqual((a[10]["first"], a[10]["code"], a[10]["value"], a[10]["flag"]),
                         (14, 36, 9, 1))
        self.assertEqual((a[11]["state"], a[11]["files"], a[11]["bytes"]), (1, 40, 0x123456789))
        self.assertEqual(self.answers[12].length, 46 + 9)
        self.assertEqual((a[12]["kind"], a[12]["code"], a[12]["size"], a[12]["path"]),
                         (0x20000, 37, 77, b"C:\\ro.txt"))


class SizeChecks(unittest.TestCase):
    def test_short_and_cut_records(self):
        r = qfm_records.decode_stream(b"\x01\x00\x21\x00" + bytes(33), "request")[0]
        self.assertIsNotNone(r.error)
        self.assertEqual(qfm_records.decode_stream(b"\x03\x00\x10\x00" + bytes(15), "answer")[0].error,
                         "short record")
        two_of_one = b"\x1c\x00" + (2604 + 55).to_bytes(2, "little") + bytes(2602) + b"\x02\x00" + bytes(55)
        self.assertIsNotNone(qfm_records.decode_stream(two_of_one, "answer")[0].error)
        sig = b"\x4a\x00" + (8 + 1278 * 4).to_bytes(2, "little") + (1278).to_bytes(4, "little") + bytes(4 + 1278 * 4)
        self.assertIsNotNone(qfm_records.decode_stream(sig, "answer")[0].error)


class JournalReading(unittest.TestCase):
    def test_directions_pick_the_tables_and_the_program_prints_json(self):
        # Record 18 is a path as a request and a folder entry as an answer; a line of another
        # kind and a cut record are no trouble to the reader.
        lines = [
            '{"seq":1,"kind":"knobs","from":"defaults"}',
            '{"seq":2,"kind":"record","dir":"in","command":18,"bytes":13,'
            '"hex":"12000900433a5c557365727300"}',
            '{"seq":3,"kind":"record","dir":"out","command":18,"bytes":17,'
            '"hex":"12000d001d02e8071e0d000710612e6200"}',
            '{"seq":4,"kind":"record","dir":"out","command":3,"bytes":6,"hex":"03001000aabb"}',
        ]
        decoded = qfm_records.decode_journal(lines)
        self.assertEqual([(d["seq"], d["dir"], d["command"]) for d in decoded],
                         [(2, "in", 18), (3, "out", 18), (4, "out", 3)])
        self.assertEqual(decoded[0]["fields"], {"path": "C:\\Users\0"})
        self.assertEqual(decoded[1]["fields"],
                         {"written": [29, 2, 2024, 30, 13, 0, 7], "attributes": 0x10,
                          "names": "a.b\0"})
        self.assertEqual((decoded[2]["error"], decoded[2]["fields"]), ("short record", None))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "journal.jsonl")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            out = subprocess.run([sys.executable, qfm_records.__file__, path], check=True,
                                 capture_output=True, text=True).stdout
        self.assertEqual([json.loads(l) for l in out.splitlines()], decoded)


if __name__ == "__main__":
    WRITER = sys.argv.pop(1)
    unittest.main()
