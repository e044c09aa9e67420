"""Independent peer of descriptor passing: Python's socket.send_fds and
socket.recv_fds on the channel inherited as descriptor 3.

Usage: fdpeer.py SCENARIO
  recv        receive one record with its descriptor; print the record's hex
              and the family/type of the descriptor; send b"via-python"
              through it when it is a connected stream socket
  send        pass one end of a socketpair with a correct record, then write
              b"hello-cpp" to the other end
  short       10 data bytes with a descriptor
  ext-ok      record announcing 20 bytes, the 5 extra bytes follow
  ext-short   record announcing 20 bytes, only 3 follow, then close
  no-fd       a 15-byte record without a descriptor
  close       close the channel at once
"""
import os
import socket
import struct
import sys


def record(family, sock_type, total=15):
    return struct.pack(">IHBII", 0, total, 0, family, sock_type)


def main():
    chan = socket.socket(fileno=3)
    scenario = sys.argv[1]
    if scenario == "recv":
        msg, fds, _flags, _addr = socket.recv_fds(chan, 15, 1)
        s = socket.socket(fileno=fds[0])
        print(msg.hex(), int(s.family), int(s.type), flush=True)
        try:
            s.getpeername()
            s.sendall(b"via-python")
        except OSError:
            pass
        s.close()
        return
    if scenario == "close":
        chan.close()
        return
    a, b = socket.socketpair()
    if scenario == "send":
        socket.send_fds(chan, [record(1, 1)], [a.fileno()])
        b.sendall(b"hello-cpp")
        # Wait for the other side to finish before the pair goes away.
        chan.recv(1)
    elif scenario == "short":
        socket.send_fds(chan, [b"0123456789"], [a.fileno()])
    elif scenario == "ext-ok":
        socket.send_fds(chan, [record(2, 2, 20)], [a.fileno()])
        chan.sendall(b"EXTRA")
        b.sendall(b"ext")
        chan.recv(1)
    elif scenario == "ext-short":
        socket.send_fds(chan, [record(2, 2, 20)], [a.fileno()])
        chan.sendall(b"EXT")
        chan.shutdown(socket.SHUT_WR)
        chan.recv(1)
    elif scenario == "no-fd":
        chan.sendall(record(2, 1))
    else:
        sys.exit(2)
    a.close()
    b.close()


if __name__ == "__main__":
    main()
