// A stand-in for the media sandbox broker in runner tests, copied into a test's host folder under
// the broker's name. The runner strips the environment, so it reads its behaviour from the file
// "behaviour" beside itself ("key value" lines) and appends every run's argv and environment to
// the file "log" there. Keys for a decode run, applied in this order:
//   delete-self 1        remove its own program file (the clean-up run then cannot start)
//   locked-folder 1      leave W/locked (mode 000) with a file in it
//   sleep MS             sleep
//   flood N              write N bytes to stdout
//   output HEX           write the bytes HEX to every declared output
//   passthrough 1        run the tool with the decoder arguments, outputs staged in W and copied
//                        back when it exits with 0; its exit code becomes the broker's
//   exit K               the exit code (default 0)
// For "--cleanup W": cleanup-sleep MS, cleanup-exit K.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ownFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) std::exit(120);
    buffer[n] = 0;
    return fs::path(buffer).parent_path().string();
}

std::map<std::string, std::string> readBehaviour(const std::string& folder)
{
    std::map<std::string, std::string> behaviour;
    std::ifstream file(folder + "/behaviour");
    std::string key, value;
    while (file >> key && std::getline(file >> std::ws, value)) behaviour[key] = value;
    return behaviour;
}

void appendLog(const std::string& folder, const std::string& record)
{
    const int fd = ::open((folder + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(121);
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::exit(122);
    ::close(fd);
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void sleepMs(const std::string& ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(ms)));
}

int runTool(const std::string& tool, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(tool.c_str(), argv.data());
        ::_exit(125);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 125;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = ownFolder();
    auto behaviour = readBehaviour(folder);
    const bool cleanup = argc == 3 && std::string(argv[1]) == "--cleanup";

    std::string workspace, tool;
    std::vector<std::string> inputs, outputs, decoderArgs;
    for (int i = 1; !cleanup && i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            for (++i; i < argc; ++i) decoderArgs.push_back(argv[i]);
            break;
        }
        const std::string value = i + 1 < argc ? argv[++i] : "";
        if (word == "--workspace") workspace = value;
        else if (word == "--tool") tool = value;
        else if (word == "--input") inputs.push_back(value);
        else if (word == "--output") outputs.push_back(value);
    }
    if (cleanup) workspace = argv[2];

    std::ostringstream record;
    record << "run " << (cleanup ? "cleanup" : "decode") << "\n";
    for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
    for (char** e = environ; *e; ++e) record << "env " << *e << "\n";
    struct stat st{};
    if (::lstat(workspace.c_str(), &st) == 0) record << "workspace-mode " << std::oct << (st.st_mode & 07777) << std::dec << "\n";
    record << "end\n";
    appendLog(folder, record.str());

    if (cleanup) {
        if (behaviour.count("cleanup-sleep")) sleepMs(behaviour["cleanup-sleep"]);
        return behaviour.count("cleanup-exit") ? std::stoi(behaviour["cleanup-exit"]) : 0;
    }

    if (behaviour.count("delete-self")) fs::remove(fs::path(folder) / "vorqa_media_sandbox");
    if (behaviour.count("locked-folder")) {
        const fs::path locked = fs::path(workspace) / "locked";
        fs::create_directory(locked);
        std::ofstream(locked / "file") << "x";
        ::chmod(locked.c_str(), 0);
    }
    if (behaviour.count("sleep")) sleepMs(behaviour["sleep"]);
    if (behaviour.count("flood")) {
        const std::string block(65536, 'f');
        for (long long left = std::stoll(behaviour["flood"]); left > 0;) {
            const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
            if (::write(1, block.data(), n) <= 0) break;
            left -= static_cast<long long>(n);
        }
    }
    if (behaviour.count("output")) {
        const std::string bytes = fromHex(behaviour["output"]);
        for (const auto& output : outputs) std::ofstream(output, std::ios::binary) << bytes;
    }
    int code = behaviour.count("exit") ? std::stoi(behaviour["exit"]) : 0;
    if (behaviour.count("passthrough")) {
        std::vector<std::string> staged;
        for (size_t k = 0; k < outputs.size(); ++k) {
            const std::string copy = workspace + "/output-" + std::to_string(k);
            for (auto& a : decoderArgs) {
                if (a == outputs[k]) a = copy;
            }
            staged.push_back(copy);
        }
        code = runTool(tool, decoderArgs);
        for (size_t k = 0; code == 0 && k < outputs.size(); ++k) {
            if (fs::exists(staged[k])) fs::copy_file(staged[k], outputs[k]);
        }
    }
    return code;
}
