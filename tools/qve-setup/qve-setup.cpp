// SPDX-License-Identifier: MIT
// qve-setup: says what the library makes of a setup file, why a source file
// gets the mask it gets, and which call sites of a source tree print. Built
// on the library's own scanning and matching code.
//
//   qve-setup check [--tree DIR|FILE]... [--separator /|\\] [FILE]
//                                                     every line and what it became
//   qve-setup explain [--setup FILE] PATH...          the match and mask of each path
//   qve-setup list [--setup FILE] [--shown|--hidden] [--lines first|last]
//                  [--separator /|\\] DIR|FILE...     every call site
//
// This file holds the options, the help and main; the setup file's reading
// is in SetupFile.cpp, the commands in Commands.cpp.
#include "Tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace qvesetup;

namespace {

const char* kVersion = "qve-setup " QVE_VERSION "\n";

// How this platform's compilers write __FILE__'s separators.
#if defined(_WIN32)
constexpr char kNativeSeparator = '\\';
#define QVE_NATIVE_SEPARATOR_TEXT "'\\'"
#else
constexpr char kNativeSeparator = '/';
#define QVE_NATIVE_SEPARATOR_TEXT "'/'"
#endif

// Each command's usage line and what it does; the general usage is made of
// them, and `qve-setup COMMAND --help` shows its own.
struct CommandHelp {
    const char* name;
    const char* usage;
    const char* text;
};
constexpr CommandHelp kCommands[] = {
    {"check", "check [--tree DIR|FILE]... [--separator /|\\] [FILE]",
     "lists every line of FILE (default QVESetup.txt) and what the library\n"
     "         makes of it; with --tree, also which entries decide no source file\n"
     "         under the DIRs (or the FILEs given) and how many files each entry\n"
     "         decides, the files' paths written with the separator the build's\n"
     "         __FILE__ has (--separator, default " QVE_NATIVE_SEPARATOR_TEXT
     ", this platform's)\n"},
    {"explain", "explain [--setup FILE] PATH...",
     "shows, for each source PATH, the candidates tried, the entry that\n"
     "         matched and the resulting mask, decoded\n"},
    {"list",
     "list [--setup FILE] [--shown | --hidden] [--lines first|last] [--separator /|\\]\n"
     "                      DIR|FILE...",
     "lists every call site of the library's macros in the C and C++ files\n"
     "         under each DIR (and in each FILE given), and whether it prints;\n"
     "         --shown and --hidden keep only those (a site whose level is not a\n"
     "         number is kept by both); a call over several lines is named by the\n"
     "         line of its macro's name, as g++ numbers it (--lines first, the\n"
     "         default), or of its closing parenthesis, as clang does (--lines\n"
     "         last); paths are matched and shown with the separator the build's\n"
     "         __FILE__ has (--separator, default " QVE_NATIVE_SEPARATOR_TEXT
     ", this platform's)\n"},
};

void printUsageLine(const CommandHelp& command, const char* lead) {
    std::printf("%sqve-setup %s\n", lead, command.usage);
}

void printCommandText(const CommandHelp& command) {
    std::printf("%-8s %s", command.name, command.text);
}

const char* kUsageTail =
    "\n"
    "Options take their value as --option=VALUE or --option VALUE; -h or --help\n"
    "after a command, or help COMMAND, shows that command's usage.\n"
    "\n"
    "A setup file that does not exist or is not a regular file is what the library\n"
    "treats as no setup file: every command says so and goes on with the built-in\n"
    "default mask. Exit status: 0 when all is clean, 1 with warnings (no setup file,\n"
    "a file that cannot be read, a suspicious line), 2 for a usage error, a DIR or\n"
    "FILE that does not exist, a setup file that cannot be read to its end, or\n"
    "output that cannot be written.\n";

int usageError(const std::string& problem) {
    std::fprintf(stderr, "qve-setup: %s\nqve-setup help shows the usage\n", problem.c_str());
    return 2;
}

bool isOption(const char* arg) {
    return arg[0] == '-' && arg[1] != '\0';
}

void printUsage() {
    const char* lead = "usage: ";
    for (const CommandHelp& command : kCommands) {
        printUsageLine(command, lead);
        lead = "       ";
    }
    std::printf("       qve-setup help [COMMAND] | --help | version | --version | -V\n\n");
    for (const CommandHelp& command : kCommands) {
        printCommandText(command);
    }
    std::fputs(kUsageTail, stdout);
}

// Shows one command's usage; false when there is no such command.
bool printCommandUsage(const std::string& command) {
    for (const CommandHelp& help : kCommands) {
        if (command == help.name) {
            printUsageLine(help, "usage: ");
            std::printf("\n");
            printCommandText(help);
            return true;
        }
    }
    return false;
}

int run(const std::vector<const char*>& args) {
    if (args.empty()) {
        return usageError("no command given");
    }
    std::string command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        if (command == "help" && args.size() > 1) {
            if (args.size() > 2 || !printCommandUsage(args[1])) {
                return usageError(args.size() > 2
                                      ? "help takes one command"
                                      : "unknown command \"" + std::string(args[1]) + "\"");
            }
            return 0;
        }
        printUsage();
        return 0;
    }
    if (command == "--version" || command == "-V" || command == "version") {
        std::fputs(kVersion, stdout);
        return 0;
    }
    if (command != "check" && command != "explain" && command != "list") {
        return usageError("unknown command \"" + command + "\"");
    }
    const char* setupPath = kDefaultFile;
    std::vector<const char*> trees;
    std::vector<const char*> operands;
    Only only = Only::All;
    bool lastLines = false;
    char separator = kNativeSeparator;
    std::vector<std::string> joinedValues; // of --option=VALUE, kept for the pointers
    joinedValues.reserve(args.size());
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        const char* value = nullptr;
        if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = joinedValues.emplace_back(arg.substr(equals + 1)).c_str();
            arg.resize(equals);
        }
        bool takesValue = (arg == "--setup" && command != "check") ||
                          (arg == "--tree" && command == "check") ||
                          (arg == "--lines" && command == "list") ||
                          (arg == "--separator" && command != "explain");
        if (arg == "-h" || arg == "--help") {
            printCommandUsage(command);
            return 0;
        }
        if (takesValue) {
            if (value == nullptr && i + 1 < args.size()) {
                value = args[++i];
            }
            if (arg == "--lines") {
                if (value == nullptr ||
                    (std::strcmp(value, "first") != 0 && std::strcmp(value, "last") != 0)) {
                    return usageError("--lines takes first or last");
                }
                lastLines = std::strcmp(value, "last") == 0;
                continue;
            }
            if (arg == "--separator") {
                // The names spare a shell's quoting of the backslash.
                std::string name = value != nullptr ? value : "";
                if (name != "/" && name != "\\" && name != "slash" && name != "backslash") {
                    return usageError("--separator takes / or \\ (or slash, backslash)");
                }
                separator = name == "/" || name == "slash" ? '/' : '\\';
                continue;
            }
            if (value == nullptr || *value == '\0') {
                return usageError(arg + " needs a " + (arg == "--tree" ? "folder" : "file"));
            }
            (arg == "--tree" ? trees.push_back(value) : void(setupPath = value));
        } else if (value != nullptr) {
            bool flag = command == "list" && (arg == "--shown" || arg == "--hidden");
            return usageError(flag ? "option \"" + arg + "\" takes no value"
                                   : "unknown option \"" + arg + "\" for " + command);
        } else if (command == "list" && (arg == "--shown" || arg == "--hidden")) {
            Only wanted = arg == "--shown" ? Only::Shown : Only::Hidden;
            if (only != Only::All && only != wanted) {
                return usageError("--shown and --hidden exclude each other");
            }
            only = wanted;
        } else if (arg == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (isOption(args[i])) {
            return usageError("unknown option \"" + arg + "\" for " + command);
        } else {
            operands.push_back(args[i]);
        }
    }
    if (command == "check") {
        if (operands.size() > 1) {
            return usageError("check takes one setup file, not " + std::to_string(operands.size()));
        }
        return check(operands.empty() ? kDefaultFile : operands[0], trees, separator);
    }
    if (operands.empty()) {
        return usageError(command == "explain" ? "explain needs at least one source path"
                                               : "list needs at least one folder or file");
    }
    return command == "explain" ? explain(setupPath, operands)
                                : list(setupPath, only, lastLines, separator, operands);
}

} // namespace

// What the commands print must reach standard output: a listing cut short
// by a full disk or a closed descriptor is an error, as for coreutils.
int main(int argc, char** argv) {
    bool outputClosed = false;
#if !defined(_WIN32)
    // A closed standard output would hand its number to the first file
    // opened, which printf would then write into.
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        outputClosed = true;
        int null = ::open("/dev/null", O_WRONLY);
        if (null != STDOUT_FILENO && null >= 0) {
            ::close(null);
        }
    }
#endif
    int status = run(std::vector<const char*>(argv + 1, argv + argc));
    if (outputClosed || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "qve-setup: write error: %s\n",
                     std::strerror(outputClosed ? EBADF : errno));
        return 2;
    }
    return status;
}
