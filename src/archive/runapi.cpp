// Programmatic entry: one extraction run with collected output.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "application.h"
#include "except.h"
#include "logman.h"
#include "options.h"

namespace {
char* g_apiOutput = nullptr;   // output of the last RunApi call
// Built before any run: reporting a lack of memory must not need memory.
const std::string g_noMemory("ZORMUV: can not allocate new memory");
}

extern "C" int32_t RunApi(const char* archiveName, const char* targetDirectory)
{
    CApplication* app = CApplication::Instance();

    // The buffer handed out by the previous call is ours to release.
    std::free(g_apiOutput);
    g_apiOutput = nullptr;

    auto* apiLog = new (std::nothrow) CAPILogMan();
    if (apiLog == nullptr) {
        app->SetExitCode(2);
        return 2;
    }
    CLogMan* previous = app->SetLogMan(apiLog);

    COptions* options = COptions::Instance();
    options->m_commandCode = CMD_EXTRACT;
    options->m_archive = archiveName;
    options->m_archiveListBuilt = 0;
    options->m_archiveList->clear();
    options->m_targetDirectory = targetDirectory;

    int32_t code = 2;
    char** savedArgv = options->m_argv;
    int32_t savedArgc = options->m_argc;
    // A lack of memory before the run (the command words) ends the call
    // with 2, as one inside it does.
    try {
    // The command words of this call, as the command line would give
    // them: an archive without the current header goes to the old-format
    // driver, which reads its options from these words.
    std::string program = "zormuv";
    if (options->m_argc > 0 && options->m_argv != nullptr && options->m_argv[0] != nullptr)
        program = options->m_argv[0];
    std::vector<std::string> words = {program, "-x", "-f", archiveName ? archiveName : ""};
    if (archiveName == nullptr)
        words.resize(2);
    if (targetDirectory != nullptr) {
        words.push_back("-R");
        words.push_back(targetDirectory);
    }
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    options->m_argv = argv.data();
    options->m_argc = static_cast<int32_t>(words.size());

    app->SetExitCode(0);
    RunUnderHandlers(app, g_noMemory, [app] { app->Run(); });
    code = app->GetExitCode();
    } catch (...) {
        app->SetExitCode(2);
    }
    options->m_argv = savedArgv;
    options->m_argc = savedArgc;

    const std::string& out = apiLog->GetOutput();
    g_apiOutput = static_cast<char*>(std::malloc(out.size() + 1));
    if (g_apiOutput != nullptr) {
        std::memcpy(g_apiOutput, out.data(), out.size());
        g_apiOutput[out.size()] = '\0';
    }

    app->SetLogMan(previous);
    delete apiLog;
    return code;
}

extern "C" const char* GetApiOutput(void)
{
    return g_apiOutput;
}
