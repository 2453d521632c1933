// Completion of console lines on a terminal through readline, shared by kxagent and kxsh; the
// candidates come from the caller (the local console or the service).

#ifndef KX_CLI_READLINE_COMPLETION_H_
#define KX_CLI_READLINE_COMPLETION_H_

#include <functional>
#include <string>
#include <vector>

namespace kxcli {

// The candidates for the last word of line (the line up to the cursor).
using CandidateSource = std::function<std::vector<std::string>(const std::string& line)>;

// Sets readline up for console lines under programName: words split at blanks only, so that
// "name=val" completes as one word; never file names; no blank after a completed "name=", which
// waits for its value. readline has one completion at a time, so the last call wins.
// "?" lists the lines that listing gives for the line up to the cursor (the candidates with what
// they mean); without one, the candidates themselves.
void InstallLineCompletion(const char* programName, CandidateSource source,
                           CandidateSource listing = nullptr);

}  // namespace kxcli

#endif  // KX_CLI_READLINE_COMPLETION_H_
