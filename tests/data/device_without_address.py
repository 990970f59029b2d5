#!/usr/bin/python3
# A device without an IP address, for the network tests: it watches its
# interface for an ICMP echo request sent to its own MAC address and takes
# that echo's destination address (with the given prefix length) as its own;
# from then on the kernel answers pings and the other services run in the
# same namespace answer on that address. Prints the address it took.
#
# usage: device_without_address.py IFNAME MAC PREFIXLEN
import socket
import subprocess
import sys

ETH_P_IP = 0x0800


def main():
    ifname, mac, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    own = bytes.fromhex(mac.replace(":", "").replace("-", ""))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    s.bind((ifname, 0))
    print("ready", flush=True)
    while True:
        frame = s.recv(2048)
        if len(frame) < 14 + 20 + 8 or frame[0:6] != own:
            continue
        ip = frame[14:]
        ihl = (ip[0] & 0x0F) * 4
        if ip[9] != 1 or len(ip) < ihl + 8 or ip[ihl] != 8:
            continue  # not an ICMP echo request
        address = socket.inet_ntoa(ip[16:20])
        subprocess.run(["ip", "addr", "add", address + "/" + prefix, "dev", ifname], check=True)
        print(address, flush=True)
        return 0


if __name__ == "__main__":
    sys.exit(main())
