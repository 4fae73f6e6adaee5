// Reading the values of options, and the end that every command's option switch shares.
#pragma once

#include <functional>
#include <string>

namespace Cli {

// A decimal number from low to high, nothing else in the text.
bool decimalArg(const char* text, double low, double high, double& out);
// A whole number from low to high: digits only, no sign.
bool wholeArg(const char* text, long low, long high, long& out);

// For the cases every switch over getopt_long's answers ends with: 'h' prints `help` and gives
// 0; ':' (a value missing) and anything else (an unknown option) go to `usage` with a message
// naming the option as typed (`name`), and give what it returns.
int optionSwitchEnd(int c, const std::string& name, const char* help,
                    const std::function<int(const std::string&)>& usage);

} // namespace Cli
