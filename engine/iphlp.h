// The machine's global IPv4 address: judging addresses, the local network adapters, and the
// detection that combines the adapters, the host name's address and the IP-check pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// True for an empty text, for texts beginning "255.", "0." or "127.0.0.", and for a dotted
// address with a part above 255.
bool IsInvalidIPAddress(const std::string &S);
// False for invalid addresses and for 10.x, 172.16.x-172.31.x and 192.168.x.
bool IsGlobalIPAddress(const std::string &S);
// The address of the adapter whose description begins with Name (case-insensitive); with an
// empty Name the first global address of an Ethernet, PPP or SLIP adapter, else the last
// usable one. Empty when none.
std::string GetAdapterIPAddress(const std::string &Name);
std::string GetLocalIPAddress();
// Appends the descriptions of every adapter but loopback ones. 0 on success, 1 without the IP
// helper, else the table call's error.
uint32_t GetAdapterList(std::vector<std::string> &List);

// IP-check page URLs from ipcheck.dat, used in rotation by the automatic detection.
extern std::optional<std::vector<std::string>> IPCheckList;  // none until first needed
extern int32_t IPCheckIndex;
void LoadIPCheckList();

// Mode (CheckMode): 0 automatic, 1 adapter, 2 check page. Returns the address, empty when none;
// Status gets the check page's status in mode 2, else 0. In automatic mode a loopback host-name
// address and an address on a tunnel (an interface of another type) count as found but not
// global: with RequireGlobal the pages are tried.
std::string GetGlobalIPAddress(int Mode, bool RequireGlobal, int32_t *Status = nullptr);
