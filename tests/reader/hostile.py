"""usage: hostile.py [SETTING...] -- COMMAND [ARGUMENT...]
Execs COMMAND in the odd state that each SETTING names, as a careless parent would leave it:
  default:SIGNAL  ignore:SIGNAL  block:SIGNAL  pending:SIGNAL (blocked, and sent)   SIGNAL is a name (CHLD) or ALL
  close:FD  dir:FD (a directory, read-only)  full:FD (/dev/full)  broken:FD (a pipe with no reader)
  closefrom:FD (every descriptor from FD up, such as the log that ctest leaves open on 3)
  limit:NAME=SOFT (RLIMIT_NAME)  alarm:SECONDS  itimer:SECONDS (ITIMER_REAL, repeating)
  uid:NUMBER (real, effective and saved, after the rest; needs root)
"""
import os
import resource
import signal
import sys


def signals(name):
    if name == "ALL":
        return [s for s in signal.valid_signals() if s not in (signal.SIGKILL, signal.SIGSTOP)]
    return [signal.Signals["SIG" + name]]


# Python ignores SIGPIPE and SIGXFSZ for itself; what COMMAND inherits is only what is asked for.
for own in (signal.SIGPIPE, signal.SIGXFSZ):
    signal.signal(own, signal.SIG_DFL)
words = sys.argv[1:]
split = words.index("--")
settings, command = words[:split], words[split + 1:]
uid = None
for setting in settings:
    kind, _, value = setting.partition(":")
    if kind in ("default", "ignore"):
        for each in signals(value):
            signal.signal(each, signal.SIG_DFL if kind == "default" else signal.SIG_IGN)
    elif kind == "block":
        signal.pthread_sigmask(signal.SIG_BLOCK, signals(value))
    elif kind == "pending":
        for each in signals(value):
            signal.pthread_sigmask(signal.SIG_BLOCK, [each])
            os.kill(os.getpid(), each)
    elif kind == "closefrom":
        # Up to the hard limit: one open above it would have to predate a lowering of that limit.
        os.closerange(int(value), resource.getrlimit(resource.RLIMIT_NOFILE)[1])
    elif kind in ("close", "dir", "full", "broken"):
        fd = int(value)
        if kind == "close":
            os.close(fd)
            continue
        if kind == "dir":
            opened = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
        elif kind == "full":
            opened = os.open("/dev/full", os.O_RDWR)
        else:
            opened, writer = os.pipe()
            os.close(opened)
            opened = writer
        os.dup2(opened, fd)
        os.close(opened)
    elif kind == "limit":
        name, _, soft = value.partition("=")
        limit = getattr(resource, "RLIMIT_" + name)
        resource.setrlimit(limit, (int(soft), resource.getrlimit(limit)[1]))
    elif kind == "alarm":
        signal.alarm(int(value))
    elif kind == "itimer":
        signal.setitimer(signal.ITIMER_REAL, float(value), float(value))
    elif kind == "uid":
        uid = int(value)
    else:
        sys.exit(f"hostile.py: unknown setting {setting}")
if uid is not None:
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)
os.execv(command[0], command)
