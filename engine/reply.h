// Reply classification: a server's answer to a result code, and a result code to its text.
#pragma once

#include <string>

#include "engine/srvdat.h"

// The code of the first Response table line, among those Spec selects ("*" or line numbers
// separated by ","), whose text occurs in Reply; 0 without a match.
int MatchResponse(const char *Reply, const PLAGIN_DATA &Def, const char *Spec);
// Response table, then the HTTP status, then key words; 80 when nothing is recognised.
int AnalyzeResponse(const char *Reply, const PLAGIN_DATA &Def);
// The message of Code: from section Messages of PlgPath for 1..79, else the built-in text.
void GetResultMessage(int Code, const std::string &PlgPath, std::string &Text);
