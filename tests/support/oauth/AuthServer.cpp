#include "support/oauth/AuthServer.h"

#include "platform/AsciiText.h"
#include "support/Loopback.h"
#include "support/TestHelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

const std::string Folder = TERNBELL_SOURCE_DIR "/tests/support/oauth";

} // namespace

std::string AuthServer::Unavailable()
{
    if (QStandardPaths::findExecutable("node").isEmpty())
        return "Node.js is not installed";
    if (ReadFile(Folder + "/node_modules/oidc-provider/package.json").empty())
        return "the authorization server's packages are not installed (scripts/setup.sh)";
    return {};
}

std::string AuthServer::BrowserFolder()
{
    return Folder;
}

AuthServer::AuthServer(TOptions options)
{
    char output[] = "/tmp/ternbell-auth-XXXXXX";
    const int outFd = ::mkstemp(output);
    int input[2] = {-1, -1};
    if (outFd < 0 || ::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("the authorization server cannot be started: no file or pipe");
    FOutput = output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, Folder.c_str());
    std::vector<std::string> args = {"node", Folder + "/server.mjs",
                                     "--access-token-ttl=" + std::to_string(options.AccessTokenSeconds),
                                     "--refresh-token-ttl=" + std::to_string(options.RefreshTokenSeconds)};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&FPid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(outFd);
    FInput = input[1];
    if (rc != 0)
    {
        FPid = -1;
        Stop();
        throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const std::string text = ReadFile(FOutput);
        if (const std::size_t end = text.find('\n'); end != std::string::npos)
        {
            line = text.substr(0, end);
            break;
        }
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid)
        {
            FPid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string prefix = "http://127.0.0.1:";
    if (line.compare(0, prefix.size(), prefix) != 0)
    {
        Stop();
        throw std::runtime_error("the authorization server did not start: " + line);
    }
    FIssuer = line;
    FPort = std::stoi(line.substr(prefix.size()));
}

AuthServer::~AuthServer()
{
    Stop();
}

void AuthServer::Stop()
{
    if (FPid > 0)
    {
        ::kill(FPid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(FPid, nullptr, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ::kill(FPid, SIGKILL);
                ::waitpid(FPid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FPid = -1;
    }
    if (FInput >= 0)
        ::close(FInput);
    FInput = -1;
    if (!FOutput.empty())
        ::unlink(FOutput.c_str());
    FOutput.clear();
}

AuthServer::TAnswer AuthServer::Request(const std::string& path, const std::string& form,
                                        const std::string& headers) const
{
    const std::string request = (form.empty() ? "GET " : "POST ") + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                (form.empty() ? "" : "Content-Type: application/x-www-form-urlencoded\r\n") + headers +
                                "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
    const std::optional<std::string> exchanged = ExchangeOnLoopback(FPort, request);
    if (!exchanged)
        throw std::runtime_error("the authorization server does not answer");
    const std::string& answer = *exchanged;
    const std::size_t bodyAt = answer.find("\r\n\r\n");
    if (answer.size() < 12 || bodyAt == std::string::npos)
        throw std::runtime_error("the authorization server's answer is cut short");
    return {std::stoi(answer.substr(9, 3)), answer.substr(bodyAt + 4)};
}

AuthServer::TTokens AuthServer::Mint(const std::string& account, const std::string& scope)
{
    const TAnswer answer =
        Request("/test/mint", "account=" + AsciiText::PercentEncoded(account) +
                                  (scope.empty() ? "" : "&scope=" + AsciiText::PercentEncoded(scope)));
    const QJsonObject tokens = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object();
    if (answer.Status != 200)
        throw std::runtime_error("minting refused: " + answer.Body);
    return {tokens.value("access_token").toString().toStdString(),
            tokens.value("refresh_token").toString().toStdString()};
}

bool AuthServer::Active(const std::string& accessToken)
{
    // "dovecot:dovecot-secret"
    const TAnswer answer = Request("/token/introspection", "token=" + AsciiText::PercentEncoded(accessToken),
                                   "Authorization: Basic ZG92ZWNvdDpkb3ZlY290LXNlY3JldA==\r\n");
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object().value("active").toBool();
}

void AuthServer::Revoke(const std::string& account)
{
    if (Request("/test/revoke", "account=" + AsciiText::PercentEncoded(account)).Status != 200)
        throw std::runtime_error("revoking refused");
}

std::map<std::string, int> AuthServer::TokenRequests()
{
    const QJsonObject stats =
        QJsonDocument::fromJson(QByteArray::fromStdString(Request("/test/stats").Body)).object();
    std::map<std::string, int> counts;
    for (auto i = stats.begin(); i != stats.end(); ++i)
        counts[i.key().toStdString()] = i.value().toInt();
    return counts;
}
