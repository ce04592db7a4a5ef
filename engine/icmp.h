// One ICMP echo to a host, with a line for the user.
#pragma once

#include <cstdint>
#include <string>

// 0 an answer came, 1 no answer within a second, 2 sockets unusable, 3 ICMP not available,
// 4 no address to send to, else the WinSock error of a failed name lookup.
int32_t Ping(const std::string &Host, std::string &Text);
