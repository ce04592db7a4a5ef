// Dial-up: the phone book's entries, dialling with a notifier, connection state, hang-up and
// the texts of dial states and errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ras.h"

// The connection opened by the last DialEntry that started dialling; 0 = none.
extern HRASCONN DialConnection;

uint32_t GetPhonebookEntries(std::vector<std::string> &List);
// 0 when dialling has started (the outcome reaches Notifier, possibly on another thread),
// else the error; 1 without remote access. An empty User dials with the entry's stored
// user name and password.
uint32_t DialEntry(const std::string &Entry, const std::string &User, const std::string &Password,
                   RASDIALFUNC Notifier);
// Hangs up Entry's connection, else the program's own one. The hang-up's result, 0 when there
// was nothing to hang up.
uint32_t HangUpEntry(const std::string &Entry);
void HangUpAll();
bool IsEntryConnected(const std::string &Entry);
std::string GetRasStatusText(uint32_t State, uint32_t Error);
std::unique_ptr<RASCONNA> FindRasConnection(const std::string &Entry);
