#!/usr/bin/env python3
"""TLS in front of a plain HTTP server on 127.0.0.1, for test programs that cannot serve
TLS themselves (the Windows ones under wine: no OpenSSL for MinGW here).

    tls_relay.py TRUSTED_CERT TRUSTED_KEY STRANGER_CERT STRANGER_KEY

Prints one line, "PLAIN TRUSTED STRANGER": a free port for the plain server, and the two
TLS ports that relay to it, one with each certificate. Relays until it is killed."""
import socket
import ssl
import sys
import threading


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listener(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    return context, sock


def pump(source, sink, done):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    done.set()


def relay(context, conn, plain):
    try:
        tls = context.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):  # a client that refuses the certificate ends here
        conn.close()
        return
    try:
        upstream = socket.create_connection(("127.0.0.1", plain))
    except OSError:
        tls.close()
        return
    # Either side's end ends both: a body cut short reaches the client as cut short.
    done = threading.Event()
    for source, sink in ((tls, upstream), (upstream, tls)):
        threading.Thread(target=pump, args=(source, sink, done), daemon=True).start()
    done.wait()
    for sock in (upstream, tls):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def accept_forever(context, sock, plain):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=relay, args=(context, conn, plain), daemon=True).start()


def main():
    trusted_cert, trusted_key, stranger_cert, stranger_key = sys.argv[1:5]
    plain = free_port()
    listeners = [listener(trusted_cert, trusted_key), listener(stranger_cert, stranger_key)]
    print(plain, *(sock.getsockname()[1] for _, sock in listeners), flush=True)
    for context, sock in listeners:
        threading.Thread(target=accept_forever, args=(context, sock, plain), daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()
