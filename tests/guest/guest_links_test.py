#!/usr/bin/env python3
"""The Guest program as the desktop's handler of "zovodudozud://" links: the run command's
registration makes a valid desktop entry that xdg-mime names as the scheme's default; a
direct link opened with xdg-open while the program is not running starts it minimised and
connects to a test Host; a second link while it runs is handed over to it, which connects
to a second test Host; closing the program ends both sessions.

usage: guest_links_test.py PROGRAM PEER TESTHOST SETUP REGISTER_SCRIPT
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest_program_test import Process, environment, run_tests  # noqa: E402

PASSWORD = "Link-Sesame-1"
SCHEME = "x-scheme-handler/zovodudozud"
# The test Host's line for the script's screen step: the Guest logged on and began its
# remote-control session.
SCREEN_SENT = "STEP 14 send screen"


def host_script(password):
    return ("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTC\n"
            f"secret @pw {password}\n"
            "set timeout ms=120000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
            "send screen scene=desktop bits=32 width=320 height=200\n"
            "expect hangup\n")


def start_host(testhost, home, name):
    folder = os.path.join(home, name)
    os.makedirs(folder)
    script = os.path.join(folder, "script.txt")
    with open(script, "w") as f:
        f.write(host_script(PASSWORD))
    host = Process([testhost, "--script", script, "--home", os.path.join(folder, "home"),
                    "--transcript", os.path.join(folder, "transcript.txt")], dict(os.environ))
    port = int(host.expect("READY").rsplit(":", 1)[1])
    return host, port


def desktop_environment(env):
    """xdg-open as a desktop without a desktop environment of its own runs it: the generic
    opener, which needs a display to look for scheme handlers at all."""
    for name in ("XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER", "XDG_DATA_DIRS"):
        env.pop(name, None)
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        # Offscreen Qt opens no display; the opener only asks whether there is one.
        env["WAYLAND_DISPLAY"] = "pgr-no-display"
    return env


def direct_link(profile, kind):
    # Blanks end arguments: the profile with its blank is quoted, as on a command line.
    return f"zovodudozud://direct/%20/A:127.0.0.1%20%22/C:{profile.replace(' ', '%20')}%22%20/{kind}"


def test_registration(register, program, home):
    env = environment(home)
    subprocess.run([register, program], env=env, check=True, stdout=subprocess.DEVNULL)
    entry = os.path.join(env["XDG_DATA_HOME"], "applications", "pgrguest.desktop")
    assert os.path.isfile(entry), "no desktop entry in the user's applications folder"
    check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    assert check.returncode == 0 and not check.stdout.strip(), check.stdout + check.stderr
    with open(entry) as f:
        lines = f.read().splitlines()
    assert f"Exec={program} %u" in lines, lines
    assert "MimeType=x-scheme-handler/zovodudozud;" in lines, lines
    default = subprocess.run(["xdg-mime", "query", "default", SCHEME], env=desktop_environment(env),
                             capture_output=True, text=True, check=True).stdout.strip()
    assert default == "pgrguest.desktop", f"xdg-mime names {default!r}"
    # Registering again changes nothing.
    subprocess.run([register, program], env=env, check=True, stdout=subprocess.DEVNULL)
    assert os.listdir(os.path.dirname(entry)).count("pgrguest.desktop") == 1


def test_links_start_and_hand_over(program, peer, testhost, setup, register, home):
    env = desktop_environment(environment(home))
    first_host, first_port = start_host(testhost, home, "host-a")
    second_host, second_port = start_host(testhost, home, "host-b")
    opened = None
    try:
        subprocess.run([setup, PASSWORD, "Link A", str(first_port), "Link B", str(second_port)],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([register, program], env=env, check=True, stdout=subprocess.DEVNULL)

        # Not running: the link starts the program, minimised, and it connects.
        opened = Process(["xdg-open", direct_link("Link A", "SR")], dict(env, PGR_GUEST_TEST_READY="1"))
        line = opened.expect("ready").split()
        assert line[3] == "0", f"the engine control did not open: {line}"
        assert line[4] == "minimized", f"a started-with-target program shows as {line[4]}"
        first_host.expect(SCREEN_SENT)

        # Running: a second link is handed over and its opener ends; the running program
        # connects.
        second = Process(["xdg-open", direct_link("Link B", "SR")], env)
        assert second.wait() == 0, "the handed-over opener's exit status"
        assert opened.proc.poll() is None, "the running program ended with the hand-over"
        second_host.expect(SCREEN_SENT)

        # Closing the program ends both sessions.
        closer = Process([peer, "close"], env)
        closer.expect("closed 1")
        assert opened.wait() == 0, "the program's exit status"
        assert first_host.wait() == 0, "the first Host's script did not run to its end"
        assert second_host.wait() == 0, "the second Host's script did not run to its end"
    finally:
        for process in (opened, first_host, second_host):
            if process is not None:
                process.stop()


def main():
    program, peer, testhost, setup, register = sys.argv[1:6]
    for tool in ("xdg-open", "xdg-mime", "desktop-file-validate"):
        if shutil.which(tool) is None:
            print(f"[FAILED] {tool} is not installed (packages xdg-utils, desktop-file-utils)")
            return 1
    return run_tests((("registration as the scheme's handler",
                       lambda home: test_registration(register, program, home)),
                      ("links start the program and are handed over",
                       lambda home: test_links_start_and_hand_over(program, peer, testhost, setup,
                                                                   register, home))),
                     prefix="pgr-links-")


if __name__ == "__main__":
    sys.exit(main())
