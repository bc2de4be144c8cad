#!/usr/bin/python3
"""An independent IEC 60870-5-104 controlled station for the tests of the IEC
master, built on Debian's python3-scapy (scapy.contrib.scada.iec104), so that
our frames are read and answered by another implementation. Run it with
/usr/bin/python3.

  iec104_peer.py [--ca N]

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
and the line "SENT". Every ASDU goes out with the station's common address.

SIGTERM or SIGINT stop it.
"""

import argparse
import select
import signal
import socket
import sys

from scapy.contrib.scada.iec104 import (IEC104_I_Message_SingleIOA, IEC104_IO_C_IC_NA_1_IOA,
                                        IEC104_IO_M_ME_NC_1_IOA, IEC104_IO_M_ME_TF_1_IOA,
                                        IEC104_IO_M_SP_NA_1_IOA, IEC104_IO_M_SP_TB_1_IOA,
                                        IEC104_S_Message, IEC104_U_Message, iec104_decode)

TIME = dict(sec_milli=34567, minutes=12, hours=10, weekday=2, day_of_month=5, month=3, year=24)


class Station:
    def __init__(self, conn, ca):
        self.conn = conn
        self.ca = ca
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
            if apdu.startdt_act:
                print("STARTDT", flush=True)
                self.conn.sendall(bytes(IEC104_U_Message(startdt_con=1)))
            elif apdu.testfr_act:
                self.conn.sendall(bytes(IEC104_U_Message(testfr_con=1)))
            return
        if isinstance(apdu, IEC104_S_Message):
            return
        self.rx = (self.rx + 1) % 32768
        self.conn.sendall(bytes(IEC104_S_Message(rx_seq_num=self.rx)))
        ca = apdu.common_asdu_address
        if apdu.type_id == 100:
            qoi = apdu.io[0].qoi
            print("INTERROGATION ca=%d cot=%d qoi=%d" % (ca, apdu.cot, qoi), flush=True)
            if apdu.cot == 6 and qoi == 20:
                self.answer_interrogation()
            return
        print("I type=%d cot=%d ca=%d" % (apdu.type_id, apdu.cot, ca), flush=True)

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca", type=int, default=1)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("READY tcp %d" % listener.getsockname()[1], flush=True)
    while True:
        select.select([listener], [], [])
        conn, _ = listener.accept()
        try:
            Station(conn, args.ca).serve()
        except OSError:
            pass
        finally:
            conn.close()
        print("CLOSED", flush=True)


if __name__ == "__main__":
    main()
