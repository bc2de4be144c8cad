#!/usr/bin/python3
"""An independent IEC 60870-5-104 controlled station for the tests of the IEC
master, built on Debian's python3-scapy (scapy.contrib.scada.iec104), so that
our frames are read and answered by another implementation. Run it with
/usr/bin/python3.

  iec104_peer.py [--ca N] [--silent-ioa N]

It listens on 127.0.0.1 at a port the kernel picks, prints

  READY tcp <port>

and serves one connection at a time. It confirms STARTDT and TESTFR,
acknowledges every I-frame with an S-frame, and prints one line for what it
receives, so a test can wait for it:

  STARTDT
  INTERROGATION ca=<ca> cot=<cot> qoi=<qoi>
  I type=<type> cot=<cot> ca=<ca>

A general interrogation (cause 6) is confirmed (7), answered with cause 20 by
  type 1  (M_SP_NA_1)  IOA 100 = 1
  type 13 (M_ME_NC_1)  IOA 200 = 12.5
and terminated (10); then come two spontaneous values (cause 3) with the
CP56Time2a 05.03.2024 10:12:34.567:
  type 30 (M_SP_TB_1)  IOA 101 = 1
  type 36 (M_ME_TF_1)  IOA 300 = -2.25, IV set
and the line "SENT". An interrogation of a group (qoi 21..36) is confirmed
and terminated with its qualifier. A clock synchronisation (type 103) and a
single command (type 45) of cause 6 are confirmed (7) with their object; the
command is then terminated (10), unless its IOA is the --silent-ioa one: that
one goes unanswered. Every ASDU goes out with the station's common address.

  iec104_peer.py --master PORT [--ca N]

makes it a controlling station instead: it connects to 127.0.0.1:PORT, starts
the data transfer (printing "STARTDT"), sends a general interrogation to the
common address, acknowledges every I-frame and prints one line per
information object it receives:

  RECV type=<type> cot=<cot> neg=<P/N> ca=<ca> ioa=<ioa>

After the interrogation's termination ("TERMINATED") it sends the single
command ON to IOA 100; after that command's termination or a negative
confirmation, the same to IOA 999, and prints "REFUSED" when that one is
confirmed negatively. It then goes on printing what arrives.

SIGTERM or SIGINT stop it.
"""

import argparse
import select
import signal
import socket
import sys

from scapy.contrib.scada.iec104 import (IEC104_I_Message_SingleIOA, IEC104_IO_C_CS_NA_1_IOA,
                                        IEC104_IO_C_IC_NA_1_IOA, IEC104_IO_C_SC_NA_1_IOA,
                                        IEC104_IO_M_ME_NC_1_IOA, IEC104_IO_M_ME_TF_1_IOA,
                                        IEC104_IO_M_SP_NA_1_IOA, IEC104_IO_M_SP_TB_1_IOA,
                                        IEC104_S_Message, IEC104_U_Message, iec104_decode)

TIME = dict(sec_milli=34567, minutes=12, hours=10, weekday=2, day_of_month=5, month=3, year=24)


class Station:
    def __init__(self, conn, ca, silent_ioa):
        self.conn = conn
        self.ca = ca
        self.silent_ioa = silent_ioa
        self.tx = 0
        self.rx = 0
        self.buffer = b""

    def send_i(self, type_id, cot, io):
        apdu = IEC104_I_Message_SingleIOA(tx_seq_num=self.tx, rx_seq_num=self.rx, type_id=type_id,
                                          cot=cot, common_asdu_address=self.ca, io=[io])
        self.tx = (self.tx + 1) % 32768
        self.conn.sendall(bytes(apdu))

    def on_apdu(self, raw):
        apdu = iec104_decode(raw)
        if isinstance(apdu, IEC104_U_Message):
            if apdu.testfr_act:
                self.conn.sendall(bytes(IEC104_U_Message(testfr_con=1)))
            else:
                self.on_u(apdu)
            return
        if isinstance(apdu, IEC104_S_Message):
            return
        self.rx = (self.rx + 1) % 32768
        self.conn.sendall(bytes(IEC104_S_Message(rx_seq_num=self.rx)))
        self.on_asdu(apdu)

    def on_u(self, apdu):
        if apdu.startdt_act:
            print("STARTDT", flush=True)
            self.conn.sendall(bytes(IEC104_U_Message(startdt_con=1)))

    def on_asdu(self, apdu):
        ca = apdu.common_asdu_address
        if apdu.type_id == 100:
            qoi = apdu.io[0].qoi
            print("INTERROGATION ca=%d cot=%d qoi=%d" % (ca, apdu.cot, qoi), flush=True)
            if apdu.cot == 6 and qoi == 20:
                self.answer_interrogation()
            elif apdu.cot == 6 and 21 <= qoi <= 36:
                for cot in (7, 10):
                    self.send_i(100, cot, IEC104_IO_C_IC_NA_1_IOA(information_object_address=0,
                                                                  qoi=qoi))
            return
        ioa = apdu.io[0].information_object_address
        print("I type=%d cot=%d ca=%d ioa=%d" % (apdu.type_id, apdu.cot, ca, ioa), flush=True)
        if apdu.cot != 6:
            return
        if apdu.type_id == 103:
            self.send_i(103, 7, IEC104_IO_C_CS_NA_1_IOA(bytes(apdu.io[0])))
        elif apdu.type_id == 45 and ioa != self.silent_ioa:
            for cot in (7, 10):
                self.send_i(45, cot, IEC104_IO_C_SC_NA_1_IOA(bytes(apdu.io[0])))

    def answer_interrogation(self):
        self.send_i(100, 7, IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20))
        self.send_i(1, 20, IEC104_IO_M_SP_NA_1_IOA(information_object_address=100, spi_value=1))
        self.send_i(13, 20, IEC104_IO_M_ME_NC_1_IOA(information_object_address=200,
                                                    scaled_value=12.5))
        self.send_i(100, 10, IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20))
        self.send_i(30, 3, IEC104_IO_M_SP_TB_1_IOA(information_object_address=101, spi_value=1,
                                                   **TIME))
        self.send_i(36, 3, IEC104_IO_M_ME_TF_1_IOA(information_object_address=300,
                                                   scaled_value=-2.25, iv=1, **TIME))
        print("SENT", flush=True)

    def serve(self):
        while True:
            data = self.conn.recv(4096)
            if not data:
                return
            self.buffer += data
            while len(self.buffer) >= 2:
                if self.buffer[0] != 0x68:
                    print("BAD START %02x" % self.buffer[0], flush=True)
                    return
                size = self.buffer[1] + 2
                if len(self.buffer) < size:
                    break
                raw, self.buffer = self.buffer[:size], self.buffer[size:]
                self.on_apdu(raw)


class Master(Station):
    def __init__(self, conn, ca):
        super().__init__(conn, ca, -1)
        self.started = False

    def command(self, ioa):
        self.send_i(45, 6, IEC104_IO_C_SC_NA_1_IOA(information_object_address=ioa, scs=1))

    def on_u(self, apdu):
        if apdu.startdt_con and not self.started:
            self.started = True
            print("STARTDT", flush=True)
            self.send_i(100, 6, IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20))

    def on_asdu(self, apdu):
        for io in apdu.io:
            print("RECV type=%d cot=%d neg=%d ca=%d ioa=%d" %
                  (apdu.type_id, apdu.cot, apdu.ack, apdu.common_asdu_address,
                   io.information_object_address), flush=True)
        if apdu.type_id == 100 and apdu.cot == 10:
            print("TERMINATED", flush=True)
            self.command(100)
        elif apdu.type_id == 45:
            ioa = apdu.io[0].information_object_address
            if ioa == 100 and (apdu.cot == 10 or apdu.ack):
                self.command(999)
            elif ioa == 999 and apdu.ack:
                print("REFUSED", flush=True)

    def serve(self):
        self.conn.sendall(bytes(IEC104_U_Message(startdt_act=1)))
        super().serve()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca", type=int, default=1)
    parser.add_argument("--silent-ioa", type=int, default=-1)
    parser.add_argument("--master", type=int, default=0)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    if args.master:
        conn = socket.create_connection(("127.0.0.1", args.master), timeout=10)
        conn.settimeout(None)
        try:
            Master(conn, args.ca).serve()
        except OSError:
            pass
        finally:
            conn.close()
        print("CLOSED", flush=True)
        return
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("READY tcp %d" % listener.getsockname()[1], flush=True)
    while True:
        select.select([listener], [], [])
        conn, _ = listener.accept()
        try:
            Station(conn, args.ca, args.silent_ioa).serve()
        except OSError:
            pass
        finally:
            conn.close()
        print("CLOSED", flush=True)


if __name__ == "__main__":
    main()
