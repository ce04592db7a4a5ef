// Notification mail: one plain-text mail in ISO-2022-JP over SMTP to the address of the settings.
#pragma once

#include <string>
#include <string_view>

// Subject and Body are Shift-JIS (body lines separated by CR LF). Returns the byte count of the
// message sent, or 0 when the mail was not sent.
int SendMail(std::string_view Subject, std::string_view Body);

// The header lines of a mail to SendTo dated Now, each ending in CR LF, with the empty line.
std::string MailHeader(std::string_view Subject, std::string_view SendTo, double Now);
// Lines that begin with "." get a second one, so that no line of the text ends the message.
std::string DotStuff(std::string_view Data);
