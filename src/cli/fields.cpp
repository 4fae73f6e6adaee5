// Gathering the login fields. Secrets come only from files and the environment; a file that
// holds one must be private to its owner.
#include "cli/fields.h"

#include "cli/secrets.h"
#include "platform/profile_core.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Cli {

namespace {

const char kSection[] = "Transport";

std::string stripped(std::string_view text) {
    return std::string(Protocol::stripSpaces(text));
}

// A secret: from its file option, else the environment, else the ini. `fromIni` tells the
// caller it came from the ini (whose mode must then be checked).
bool secret(const std::string& fileOpt, const char* envName, const std::string& ini,
            const char* iniKey, std::string& out, bool& fromIni, std::string& err) {
    fromIni = false;
    // A file option is final: an unreadable file fails without falling back to the environment or
    // the ini.
    if (!fileOpt.empty())
        return readSecretFile(fileOpt, out, err);
    // A variable that is set but empty still wins, giving an empty secret and skipping the ini.
    if (const char* env = std::getenv(envName)) {
        out = env;
        return true;
    }
    if (!ini.empty()) {
        out = ProfileCore::readString(ini, kSection, iniKey, "");
        // fromIni is set only for a non-empty value, so an ini without the key needs no mode
        // check.
        fromIni = !out.empty();
    }
    return true;
}

} // namespace

bool gatherFields(const Options& opt, Protocol::LoginFields& out, std::string& err,
                  const PasswordAsker& askPassword) {
    const std::string& ini = opt.iniPath;
    // Checked up front, so a missing or non-regular ini is reported rather than read as empty
    // fields.
    if (!ini.empty()) {
        struct stat st {};
        if (::stat(ini.c_str(), &st) != 0) {
            err = "cannot read ini '" + ini + "': " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            err = "ini '" + ini + "' is not a regular file";
            return false;
        }
    }
    // An option, even an empty one, beats the ini. For example, -H "" gives an empty address and
    // the "no host" error.
    auto field = [&](const std::optional<std::string>& o, const char* key) {
        if (o)
            return stripped(*o);
        return ini.empty() ? std::string()
                           : stripped(ProfileCore::readString(ini, kSection, key, ""));
    };
    out.address = field(opt.host, "TCPAddress");
    out.port = field(opt.port, "TCPPort");
    out.userId = field(opt.user, "TCPUserID");
    out.service = field(opt.service, "Service");

    bool passFromIni = false, keyFromIni = false;
    // The key is read only if the password was read. Either failure clears both.
    if (!secret(opt.passwordFile, "QUILLON_PASSWORD", ini, "TCPPassword", out.password, passFromIni,
                err) ||
        !secret(opt.keyFile, "QUILLON_KEY", ini, "TCPKey", out.key, keyFromIni, err)) {
        out.clearSecrets();
        return false;
    }
    if ((passFromIni || keyFromIni) && !fileIsPrivate(ini, "ini", err)) {
        out.clearSecrets();
        return false;
    }
    // The untrimmed buffers are wiped before the stripped copies are swapped in, so no unstripped
    // secret remains in out.
    std::string pass = stripped(out.password);
    std::string key = stripped(out.key);
    wipe(out.password);
    wipe(out.key);
    out.password.swap(pass);
    out.key.swap(key);

    // Checked in this order, so only the first missing field is reported. The password is asked
    // for only when every other field is valid.
    if (out.address.empty())
        err = "no host: give -H ADDRESS (or TCPAddress in the ini)";
    else if (out.port.empty())
        err = "no port: give -p PORT (or TCPPort in the ini)";
    else if (Protocol::parsePort(out.port) == 0)
        err = "invalid port '" + out.port + "' (a whole number from 1 to 65535 is needed)";
    else if (out.userId.empty())
        err = "no user: give -u USER (or TCPUserID in the ini)";
    else if (out.password.empty() && askPassword) {
        std::string typed;
        if (askPassword(out, typed))
            out.password = stripped(typed);
        // typed is wiped whether or not a password was accepted.
        wipe(typed);
    }
    // Also catches a typed password that is empty or only spaces.
    if (err.empty() && out.password.empty())
        err = "no password: set QUILLON_PASSWORD, give --password-file FILE, or TCPPassword "
              "in the ini";
    if (!err.empty()) {
        out.clearSecrets();
        return false;
    }
    return true;
}

} // namespace Cli
