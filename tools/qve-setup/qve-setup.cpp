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

// What the options set.
struct Options {
    const char* setupPath = kDefaultFile;
    std::vector<const char*> trees;
    Only only = Only::All;
    bool lastLines = false;
    char separator = kNativeSeparator;
};

enum CommandBit : unsigned { kCheck = 1, kExplain = 2, kList = 4 };

// Each option once: the commands that take it, its part of their usage
// lines ("" where another option's part shows it), and what it does, given
// its value (null for a flag) or null where none came; it returns an error
// message, or "".
struct Option {
    const char* name;
    unsigned commands;
    const char* usage;
    bool takesValue;
    std::string (*apply)(Options& options, const char* value);
};

std::string onlyThose(Options& options, Only wanted) {
    if (options.only != Only::All && options.only != wanted) {
        return "--shown and --hidden exclude each other";
    }
    options.only = wanted;
    return "";
}

const Option kOptions[] = {
    {"--setup", kExplain | kList, "[--setup FILE]", true,
     [](Options& options, const char* value) -> std::string {
         if (value == nullptr || *value == '\0') {
             return "--setup needs a file";
         }
         options.setupPath = value;
         return "";
     }},
    {"--tree", kCheck, "[--tree DIR|FILE]...", true,
     [](Options& options, const char* value) -> std::string {
         if (value == nullptr || *value == '\0') {
             return "--tree needs a folder";
         }
         options.trees.push_back(value);
         return "";
     }},
    {"--shown", kList, "[--shown | --hidden]", false,
     [](Options& options, const char*) { return onlyThose(options, Only::Shown); }},
    {"--hidden", kList, "", false,
     [](Options& options, const char*) { return onlyThose(options, Only::Hidden); }},
    {"--lines", kList, "[--lines first|last]", true,
     [](Options& options, const char* value) -> std::string {
         if (value == nullptr ||
             (std::strcmp(value, "first") != 0 && std::strcmp(value, "last") != 0)) {
             return "--lines takes first or last";
         }
         options.lastLines = std::strcmp(value, "last") == 0;
         return "";
     }},
    {"--separator", kCheck | kList, "[--separator /|\\]", true,
     [](Options& options, const char* value) -> std::string {
         // The names spare a shell's quoting of the backslash.
         std::string name = value != nullptr ? value : "";
         if (name != "/" && name != "\\" && name != "slash" && name != "backslash") {
             return "--separator takes / or \\ (or slash, backslash)";
         }
         options.separator = name == "/" || name == "slash" ? '/' : '\\';
         return "";
     }},
};

// Returns the usage error status, so that main can report and leave in one statement.
int usageError(const std::string& problem) {
    std::fprintf(stderr, "qve-setup: %s\nqve-setup help shows the usage\n", problem.c_str());
    return 2;
}

// Each command: its operands and what it does, for its usage line and the
// help (the options come from kOptions), and how it runs.
struct Command {
    const char* name;
    CommandBit bit;
    const char* operands;
    bool operandsOnALineOfTheirOwn;
    const char* text;
    int (*run)(const Options& options, const std::vector<const char*>& operands);
};
const Command kCommands[] = {
    {"check", kCheck, "[FILE]", false,
     "lists every line of FILE (default QVESetup.txt) and what the library\n"
     "         makes of it; with --tree, also which entries decide no source file\n"
     "         under the DIRs (or the FILEs given) and how many files each entry\n"
     "         decides, the files' paths written with the separator the build's\n"
     "         __FILE__ has (--separator, default " QVE_NATIVE_SEPARATOR_TEXT
     ", this platform's)\n",
     [](const Options& options, const std::vector<const char*>& operands) {
         if (operands.size() > 1) {
             return usageError("check takes one setup file, not " +
                               std::to_string(operands.size()));
         }
         return check(operands.empty() ? kDefaultFile : operands[0], options.trees,
                      options.separator);
     }},
    {"explain", kExplain, "PATH...", false,
     "shows, for each source PATH, the candidates tried, the entry that\n"
     "         matched and the resulting mask, decoded\n",
     [](const Options& options, const std::vector<const char*>& operands) {
         if (operands.empty()) {
             return usageError("explain needs at least one source path");
         }
         return explain(options.setupPath, operands);
     }},
    {"list", kList, "DIR|FILE...", true,
     "lists every call site of the library's macros in the C and C++ files\n"
     "         under each DIR (and in each FILE given), and whether it prints;\n"
     "         --shown and --hidden keep only those (a site whose level is not a\n"
     "         number is kept by both); a call over several lines is named by the\n"
     "         line of its macro's name, as g++ numbers it (--lines first, the\n"
     "         default), or of its closing parenthesis, as clang does (--lines\n"
     "         last); paths are matched and shown with the separator the build's\n"
     "         __FILE__ has (--separator, default " QVE_NATIVE_SEPARATOR_TEXT
     ", this platform's)\n",
     [](const Options& options, const std::vector<const char*>& operands) {
         if (operands.empty()) {
             return usageError("list needs at least one folder or file");
         }
         return list(options.setupPath, options.only, options.lastLines, options.separator,
                     operands);
     }},
};

void printUsageLine(const Command& command, const char* lead) {
    std::printf("%sqve-setup %s", lead, command.name);
    for (const Option& option : kOptions) {
        if ((option.commands & command.bit) != 0 && *option.usage != '\0') {
            std::printf(" %s", option.usage);
        }
    }
    std::printf(command.operandsOnALineOfTheirOwn ? "\n                      %s\n" : " %s\n",
                command.operands);
}

void printCommandText(const Command& command) {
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

bool isOption(const char* arg) {
    // A lone "-" counts as an operand, and so does an empty argument, whose first character
    // already fails the test.
    return arg[0] == '-' && arg[1] != '\0';
}

void printUsage() {
    const char* lead = "usage: ";
    for (const Command& command : kCommands) {
        printUsageLine(command, lead);
        lead = "       ";
    }
    std::printf("       qve-setup help [COMMAND] | --help | version | --version | -V\n\n");
    for (const Command& command : kCommands) {
        printCommandText(command);
    }
    std::fputs(kUsageTail, stdout);
}

const Command* findCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

const Option* findOption(const std::string& name, const Command& command) {
    for (const Option& option : kOptions) {
        if (name == option.name && (option.commands & command.bit) != 0) {
            return &option;
        }
    }
    return nullptr;
}

void printCommandUsage(const Command& command) {
    printUsageLine(command, "usage: ");
    std::printf("\n");
    printCommandText(command);
}

// help, help COMMAND, --help, -h.
int help(const std::vector<const char*>& args) {
    if (std::strcmp(args[0], "help") != 0 || args.size() == 1) {
        printUsage();
        return 0;
    }
    if (args.size() > 2) {
        return usageError("help takes one command");
    }
    const Command* command = findCommand(args[1]);
    if (command == nullptr) {
        return usageError("unknown command \"" + std::string(args[1]) + "\"");
    }
    printCommandUsage(*command);
    return 0;
}

int run(const std::vector<const char*>& args) {
    if (args.empty()) {
        return usageError("no command given");
    }
    std::string name = args[0];
    if (name == "help" || name == "--help" || name == "-h") {
        return help(args);
    }
    if (name == "--version" || name == "-V" || name == "version") {
        std::fputs(kVersion, stdout);
        return 0;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) {
        return usageError("unknown command \"" + name + "\"");
    }
    Options options;
    std::vector<const char*> operands;
    std::vector<std::string> joinedValues; // of --option=VALUE, kept for the pointers
    joinedValues.reserve(args.size());
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        const char* value = nullptr;
        if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = joinedValues.emplace_back(arg.substr(equals + 1)).c_str();
            arg.resize(equals);
        }
        if (arg == "-h" || arg == "--help") {
            printCommandUsage(*command);
            return 0;
        }
        const Option* option = findOption(arg, *command);
        if (option != nullptr && option->takesValue && value == nullptr && i + 1 < args.size()) {
            value = args[++i];
        }
        if (option != nullptr && (option->takesValue || value == nullptr)) {
            if (std::string error = option->apply(options, value); !error.empty()) {
                return usageError(error);
            }
        } else if (value != nullptr) {
            return usageError(option != nullptr ? "option \"" + arg + "\" takes no value"
                                                : "unknown option \"" + arg + "\" for " + name);
        } else if (arg == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (isOption(args[i])) {
            return usageError("unknown option \"" + arg + "\" for " + name);
        } else {
            operands.push_back(args[i]);
        }
    }
    return command->run(options, operands);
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
