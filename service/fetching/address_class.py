"""Which addresses a play may reach.

The address the user typed is fetched wherever it points: the user asked for it. Everything else
(what a page, a manifest or a redirect names) may not lead from a public address to a loopback,
link-local or private one, as browsers refuse private network access from public pages. The
class is decided from the resolved IP address, never from the name.
"""

import ipaddress

LOOPBACK = "loopback"
LINK_LOCAL = "link-local"
PRIVATE = "private"
PUBLIC = "public"
UNUSABLE = "unusable"  # unspecified, multicast, broadcast: nothing to fetch from

_LOOPBACK_NETS = [ipaddress.ip_network(n) for n in ("127.0.0.0/8", "0.0.0.0/8", "::1/128")]
_LINK_LOCAL_NETS = [ipaddress.ip_network(n) for n in ("169.254.0.0/16", "fe80::/10")]
_PRIVATE_NETS = [ipaddress.ip_network(n) for n in (
    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
    "100.64.0.0/10",  # carrier-grade NAT: the provider's side of the user's network
    "fc00::/7",       # unique local
    "fec0::/10",      # the old site-local
)]
# Prefixes that carry an IPv4 address in their last 32 bits: judged by that address.
_NAT64 = ipaddress.ip_network("64:ff9b::/96")


def classify(ip_text):
    """The class of a literal IP address (one of the constants above)."""
    ip = ipaddress.ip_address(ip_text.split("%", 1)[0])
    if ip.version == 6:
        if ip.ipv4_mapped is not None:
            ip = ip.ipv4_mapped
        elif ip in _NAT64:
            ip = ipaddress.IPv4Address(int(ip) & 0xFFFFFFFF)
    # "0.0.0.0" reaches this machine on Linux, so it counts as loopback, not as unspecified.
    if any(ip in net for net in _LOOPBACK_NETS):
        return LOOPBACK
    if ip.is_unspecified or ip.is_multicast or ip == ipaddress.IPv4Address("255.255.255.255"):
        return UNUSABLE
    if any(ip in net for net in _LINK_LOCAL_NETS):
        return LINK_LOCAL
    if any(ip in net for net in _PRIVATE_NETS):
        return PRIVATE
    return PUBLIC


def may_reach(typed_class, target_class, typed):
    """Whether one fetch may go to an address of `target_class`. `typed` is true for the address
    the user typed itself; `typed_class` is the class that address resolved to (None when it
    could not be resolved)."""
    if target_class == UNUSABLE:
        return False
    if typed:
        return True
    if target_class == PUBLIC:
        return True
    # A non-public typed address (a page on the user's own network or machine) may name others
    # there; a public one may not.
    return typed_class is not None and typed_class != PUBLIC
