#!/usr/bin/python3
"""An independent MODBUS slave for the tests of the MODBUS master.

Built on Debian's python3-pymodbus (3.0), so that our framing and requests
are checked against another implementation. Run it with /usr/bin/python3
(the first python3 on PATH may be another interpreter without pymodbus).

  modbus_slave.py tcp [--units SPEC] [--set KIND:ADDRESS=V[,V...]]...
  modbus_slave.py rtu [--units SPEC] [--set ...] [--baud N]

MODBUS TCP listens on 127.0.0.1 at a port the kernel picks. MODBUS RTU runs
over a pair of pseudo-terminals joined by socat: the slave serves one end,
the master opens the other. When it serves, the slave prints one line:

  READY tcp <port>
  READY rtu <path of the master's terminal> <path of the slave's terminal>

Octets a test writes to the slave's terminal reach the master as if the
slave had sent them (noise on the line); the slave does not see them.

Units (--units, default "1"): a comma-separated list of UNIT or
UNIT:BEHAVIOUR, where BEHAVIOUR is
  normal     answers from the tables below (the default);
  exception  answers every request with exception 02 (illegal data address);
  silent     never answers (the unit is unknown to the slave).
Units not listed stay silent too.

Every normal unit starts with the same known values, addresses from 0:
  holding register a = a + 1000      (hr)
  input register a   = a + 2000      (ir)
  coil a             = a % 2         (co)
  discrete input a   = 1 if a % 3 == 0 else 0   (di)
--set KIND:ADDRESS=V1,V2,... overwrites values from ADDRESS on (decimal or
0x hexadecimal, 16-bit registers or 0/1 bits) in every normal unit.

Every write a normal unit receives is printed as one line, so a test can
wait for it:
  WRITE unit=<u> <kind>:<address>=<v1>,<v2>,...

SIGTERM or SIGINT stop it (and socat with it); socat also ends when the slave
dies any other way.
"""

import argparse
import asyncio
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

TABLE_SIZE = 10000
KINDS = {"di": "d", "co": "c", "hr": "h", "ir": "i"}


def initial_values(kind):
    if kind == "hr":
        return [(a + 1000) & 0xFFFF for a in range(TABLE_SIZE)]
    if kind == "ir":
        return [(a + 2000) & 0xFFFF for a in range(TABLE_SIZE)]
    if kind == "co":
        return [a % 2 for a in range(TABLE_SIZE)]
    return [1 if a % 3 == 0 else 0 for a in range(TABLE_SIZE)]


class Block(ModbusSequentialDataBlock):
    """A table that reports the writes it receives."""

    def __init__(self, unit, kind, values, refuse=False):
        super().__init__(0, values)
        self.unit = unit
        self.kind = kind
        self.refuse = refuse
        self.report = False  # off while the tables are filled

    def validate(self, address, count=1):
        if self.refuse:
            return False
        return super().validate(address, count)

    def setValues(self, address, values):  # pylint: disable=invalid-name
        super().setValues(address, values)
        if self.report:
            values = values if isinstance(values, list) else [values]
            text = ",".join(str(int(v)) for v in values)
            print(f"WRITE unit={self.unit} {self.kind}:{address}={text}", flush=True)


def parse_units(spec):
    units = {}
    for item in spec.split(","):
        item = item.strip()
        if not item:
            continue
        unit, _, behaviour = item.partition(":")
        behaviour = behaviour or "normal"
        if behaviour not in ("normal", "exception", "silent"):
            raise SystemExit(f"unknown behaviour {behaviour!r}")
        units[int(unit)] = behaviour
    return units


def parse_set(text):
    kind, _, rest = text.partition(":")
    address, _, values = rest.partition("=")
    if kind not in KINDS or not address or not values:
        raise SystemExit(f"bad --set {text!r}")
    return kind, int(address, 0), [int(v, 0) for v in values.split(",")]


def build_context(units, sets):
    slaves = {}
    for unit, behaviour in units.items():
        if behaviour == "silent":
            continue
        refuse = behaviour == "exception"
        blocks = {}
        for kind in KINDS:
            values = initial_values(kind)
            for set_kind, address, new in sets:
                if set_kind == kind:
                    values[address:address + len(new)] = new
            blocks[kind] = Block(unit, kind, values[:TABLE_SIZE], refuse)
            blocks[kind].report = True
        # zero_mode: the protocol's address is the table index.
        slaves[unit] = ModbusSlaveContext(zero_mode=True, **blocks)
    return ModbusServerContext(slaves=slaves, single=False)


def parent_death_signal():
    """Runs in socat's child: end it when the slave dies."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_socat(folder):
    master = os.path.join(folder, "master")
    slave = os.path.join(folder, "slave")
    socat = subprocess.Popen(  # pylint: disable=consider-using-with
        ["socat", f"pty,raw,echo=0,link={master}", f"pty,raw,echo=0,link={slave}"],
        stdin=subprocess.DEVNULL, preexec_fn=parent_death_signal)
    deadline = time.monotonic() + 10
    while not (os.path.exists(master) and os.path.exists(slave)):
        if socat.poll() is not None or time.monotonic() > deadline:
            socat.kill()
            raise SystemExit("socat did not make the terminals")
        time.sleep(0.01)
    return socat, os.path.realpath(master), slave


async def serve(args):
    context = build_context(parse_units(args.units), [parse_set(s) for s in args.set])
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)

    socat = None
    folder = None
    try:
        if args.mode == "tcp":
            server = ModbusTcpServer(context, ModbusSocketFramer, None, ("127.0.0.1", 0),
                                     ignore_missing_slaves=True)
            task = asyncio.create_task(server.serve_forever())
            await server.serving
            port = server.server.sockets[0].getsockname()[1]
            print(f"READY tcp {port}", flush=True)
        else:
            folder = tempfile.mkdtemp(prefix="modbus_slave_")
            socat, master, slave = start_socat(folder)
            server = ModbusSerialServer(context, ModbusRtuFramer, port=slave,
                                        baudrate=args.baud, ignore_missing_slaves=True)
            await server.start()
            if server.transport is None:
                raise SystemExit(f"cannot open {slave}")
            task = asyncio.create_task(server.serve_forever())
            print(f"READY rtu {master} {os.path.realpath(slave)}", flush=True)
        await stop.wait()
        task.cancel()
        await server.shutdown()
    finally:
        if socat is not None:
            socat.terminate()
            socat.wait(timeout=5)
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=("tcp", "rtu"))
    parser.add_argument("--units", default="1")
    parser.add_argument("--set", action="append", default=[])
    parser.add_argument("--baud", type=int, default=19200)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
