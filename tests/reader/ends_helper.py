"""usage: ends_helper.py full|term|kill TOKEN -- COMMAND [ARGUMENT...]
Runs COMMAND with its stdout a pipe that is full and that nobody reads (this process holds the
read end, so that a write waits rather than fails), and exits with its status (128 + N for a signal
N). With "term", COMMAND gets a SIGTERM once it surely waits to write: the program that it runs has
shown box #1 and exec'd "linger TOKEN", and the pipe that it wrote box #1 to holds nothing unread;
with "kill", a SIGKILL then.
A COMMAND that does not end within 60 s is killed, with status 124.
"""
import fcntl
import os
import signal
import subprocess
import sys
import termios
import time

BOUND = 60


def lingering(token):
    """The pid of the process whose command line holds "linger TOKEN", or None."""
    wanted = b"\0linger\0" + token.encode() + b"\0"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if wanted in b"\0" + cmdline.read():
                    return int(entry)
        except OSError:
            continue
    return None


def unread(pid):
    """Bytes not yet read from the pipe on descriptor 2 of pid, or None where it cannot be told."""
    try:
        # A fresh open of the pipe, to ask it, as fake_program asks its own.
        fd = os.open(f"/proc/{pid}/fd/2", os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        count = bytearray(4)
        fcntl.ioctl(fd, termios.FIONREAD, count)
        return int.from_bytes(count, sys.byteorder)
    except OSError:
        return None
    finally:
        os.close(fd)


mode, token = sys.argv[1], sys.argv[2]
command = sys.argv[sys.argv.index("--") + 1:]
# Python ignores SIGPIPE for itself; COMMAND gets the default, as from a shell.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
read_end, write_end = os.pipe()
flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
try:
    while True:
        os.write(write_end, b"x" * 4096)
except BlockingIOError:
    pass
# Whatever room is left holds less than a page, too little for a line: fill it byte by byte.
try:
    while True:
        os.write(write_end, b"x")
except BlockingIOError:
    pass
fcntl.fcntl(write_end, fcntl.F_SETFL, flags)
child = subprocess.Popen(command, stdout=write_end)
os.close(write_end)
deadline = time.monotonic() + BOUND
if mode in ("term", "kill"):
    while child.poll() is None and time.monotonic() < deadline:
        pid = lingering(token)
        if pid is not None and unread(pid) == 0:
            child.send_signal(signal.SIGTERM if mode == "term" else signal.SIGKILL)
            break
        time.sleep(0.05)
try:
    status = child.wait(timeout=max(deadline - time.monotonic(), 1))
except subprocess.TimeoutExpired:
    print(f"ends_helper.py: still running after {BOUND} s, killed", file=sys.stderr)
    child.kill()
    child.wait()
    sys.exit(124)
os.close(read_end)
sys.exit(128 - status if status < 0 else status)
