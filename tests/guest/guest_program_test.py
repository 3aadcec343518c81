#!/usr/bin/env python3
"""The Guest program as a process: it starts to its main window, takes its picture, ends
when its window is closed; a later start raises the running instance or hands it the
command line in the fixed 5108-byte block.

usage: guest_program_test.py PROGRAM PEER SCREENS_FOLDER
"""
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading

START_LIMIT = 90  # seconds: a cold start under the sanitizers is slow
SLOTS, SLOT_UNITS = 10, 255


class Process:
    """A child whose output lines arrive on a queue, so that waits are bounded."""

    def __init__(self, args, env, stdin=None):
        self.proc = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def expect(self, prefix, limit=START_LIMIT):
        while True:
            try:
                line = self.lines.get(timeout=limit)
            except queue.Empty:
                raise AssertionError(f"no line starting with {prefix!r} within {limit} s")
            if line is None:
                raise AssertionError(f"ended before {prefix!r}")
            if line.startswith(prefix):
                return line

    def wait(self, limit=START_LIMIT):
        return self.proc.wait(timeout=limit)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def environment(home):
    env = dict(os.environ)
    env["HOME"] = home
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                      ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        env[name] = os.path.join(home, sub)
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env.pop("PGR_GUEST_TEST_SCREEN", None)
    env.pop("PGR_GUEST_TEST_READY", None)
    return env


def read_block(path):
    with open(path, "rb") as f:
        data = f.read()
    assert len(data) == 4 + 4 + SLOTS * SLOT_UNITS * 2, f"block of {len(data)} bytes"
    reserved, count = struct.unpack_from("<ii", data, 0)
    slots = []
    for i in range(SLOTS):
        units = struct.unpack_from(f"<{SLOT_UNITS}H", data, 8 + i * SLOT_UNITS * 2)
        assert units[-1] == 0, f"slot {i} is not terminated"
        end = units.index(0)
        slots.append(bytes(struct.pack(f"<{end}H", *units[:end])).decode("utf-16-le"))
    return reserved, count, slots


def test_start_picture_second_start_and_close(program, peer, screens, home):
    env = environment(home)
    picture = os.path.join(screens, "guest_main_window.png")
    if os.path.exists(picture):
        os.remove(picture)
    first = Process([program], dict(env, PGR_GUEST_TEST_SCREEN=picture))
    try:
        line = first.expect("ready").split()
        assert line[2] == "picture", line
        assert line[3] == "0", f"the engine control did not open: {line}"
        with open(picture, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", "the picture is no PNG"
        # A later start without arguments raises the first and ends at once.
        second = Process([program], env)
        assert second.wait() == 0, "the second instance's exit status"
        assert first.proc.poll() is None, "the first instance ended with the second"
        closer = Process([peer, "close"], env)
        closer.expect("closed 1")
        assert first.wait() == 0, "the first instance's exit status"
    finally:
        first.stop()


def test_hand_over_to_the_running_instance(program, peer, home):
    env = environment(home)
    received = os.path.join(home, "block.bin")
    running = Process([peer, "serve", received], env, stdin=subprocess.PIPE)
    try:
        running.expect("ready")
        # No arguments: the running instance is raised and gets an empty block.
        assert Process([program], env).wait() == 0
        running.expect("msg B00")
        running.expect("copydata 0 5108")
        reserved, count, slots = read_block(received)
        assert (reserved, count, slots) == (0, 0, [""] * SLOTS), (reserved, count, slots)

        fits = "f" * 254
        arguments = ["zovodudozud://host/a", "-x", "y" * 255, fits, "Grüße"]
        assert Process([program] + arguments, env).wait() == 0
        running.expect("copydata 0 5108")
        reserved, count, slots = read_block(received)
        assert reserved == 0
        # The too long argument is left out, not cut into another name.
        assert count == 4, count
        assert slots[:4] == ["zovodudozud://host/a", "-x", fits, "Grüße"], slots[:4]
        assert slots[4:] == [""] * (SLOTS - 4)
    finally:
        if running.proc.stdin:
            running.proc.stdin.close()
        try:
            running.wait(10)
        finally:
            running.stop()


def run_tests(tests, prefix="pgr-guest-"):
    """Runs each (name, test) with a home folder of its own; 1 when any failed."""
    failed = 0
    for name, test in tests:
        with tempfile.TemporaryDirectory(prefix=prefix) as home:
            try:
                test(home)
                print(f"[  OK  ] {name}")
            except Exception as error:  # noqa: BLE001 - every failure is reported
                failed += 1
                print(f"[FAILED] {name}: {error}")
    return 1 if failed else 0


def main():
    program, peer, screens = sys.argv[1:4]
    os.makedirs(screens, exist_ok=True)
    return run_tests((("start, picture, second start, close",
                       lambda home: test_start_picture_second_start_and_close(program, peer, screens, home)),
                      ("hand-over to the running instance",
                       lambda home: test_hand_over_to_the_running_instance(program, peer, home))))


if __name__ == "__main__":
    sys.exit(main())
