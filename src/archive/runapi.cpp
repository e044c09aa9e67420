// Programmatic entry: one extraction run with collected output.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "application.h"
#include "except.h"
#include "logman.h"
#include "options.h"

namespace {
char* g_apiOutput = nullptr;   // output of the last RunApi call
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

    app->SetExitCode(0);
    try {
        app->Run();
    } catch (CExcept& e) {
        apiLog->WriteInfo(e);
    } catch (std::out_of_range&) {
        apiLog->WriteText("string: out_of_range-exception");
        app->SetExitCode(33);
    } catch (std::length_error&) {
        apiLog->WriteText("string: length_error");
        app->SetExitCode(34);
    } catch (std::bad_alloc&) {
        apiLog->WriteText("ZORMUV: can not allocate new memory");
        app->SetExitCode(2);
    } catch (...) {
        apiLog->WriteText("ZORMUV: unexpected exception thrown");
        app->SetExitCode(32);
    }
    int32_t code = app->GetExitCode();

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
