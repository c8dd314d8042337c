"""usage: terminal.py KEY -- COMMAND [ARGUMENT...]
Runs COMMAND at a terminal of its own, as a person would at a shell's prompt: in the terminal's
foreground process group, with stdin, stdout and stderr on it and `stty tostop` set, so that a
process of another group that writes there is stopped unless it ignores SIGTTOU. Once a line that
starts with "#1" has come out, KEY is typed: "none", or "intr" (Ctrl+C) or "quit" (Ctrl+\\), which
the terminal turns into a signal to the foreground group. Prints all that COMMAND wrote, its line
ends as the terminal gives them, then "status N": its exit status, or 128 + the signal that ended it.
"""
import os
import pty
import re
import select
import sys
import termios
import time

words = sys.argv[1:]
key, command = words[0], words[words.index("--") + 1:]
pid, master = pty.fork()
if pid == 0:
    attributes = termios.tcgetattr(0)
    attributes[3] |= termios.TOSTOP
    termios.tcsetattr(0, termios.TCSANOW, attributes)
    os.execv(command[0], command)
output = b""
typed = key == "none"
# Bounded well past any run: a command that a stopped process holds up never ends by itself.
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 1)
    if not ready:
        continue
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    output += chunk
    # The whole line: the key makes the terminal drop what was written to it and not yet read.
    if not typed and re.search(rb"(^|\n)#1[^\n]*\n", output):
        attributes = termios.tcgetattr(master)
        character = attributes[6][termios.VINTR if key == "intr" else termios.VQUIT]
        os.write(master, character if isinstance(character, bytes) else bytes([character]))
        typed = True
else:
    os.kill(pid, 9)
_, status = os.waitpid(pid, 0)
sys.stdout.write(output.decode("utf-8", "replace"))
sys.stdout.write("status %d\n" % (os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)))
