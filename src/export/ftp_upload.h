#pragma once
// The FTP output: one upload job per readings file. The job is created in the
// main thread by the CSV writer; its thread connects, changes to the remote
// folder, stores the file and deletes the local copy once the server has
// confirmed it. The thread reports only through the main window's messages;
// its end handler runs in the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export/ftp_client.h"
#include "platform/main_executor.h"
#include "platform/worker_message.h"

namespace qv {

// "USUARIO:PASSWORD@DIRECCION_IP_SERVIDOR_FTP/CARPETA/" taken apart.
struct FtpTarget {
    std::string Host;  // may end in ":<port>", which the client honours
    std::string User;
    std::string Password;
    std::string RemoteDir;  // from the first "/" after the host on, as typed
};
// The login ends at the last "@" (a password may hold "@" and "/"); user and
// password are split at its first ":". The URL form "ftp://user:pass@host/dir/"
// is read too, its "%XX" escapes decoded. Empty, with `why` set to a log line
// (the target in it masked), for a target that cannot be read: a ":" without a
// "user@" (it may be a password), no host, a port that is not 1 to 65535,
// another scheme, a bad escape, or a control character, typed or escaped (a
// line break would end the FTP command it is sent in).
std::optional<FtpTarget> ParseFtpTarget(const std::string& text, std::string& why);
// The target as typed with everything between the user's ":" and the host
// shown as "****" (or after the ":" when there is no "@"), for the log.
std::string MaskFtpTarget(const std::string& text);
// A target, or a path that may lie in a folder named as one, as a message
// shows it: masked, its control characters escaped.
std::string ShownFtpTarget(const std::string& text);

// What a job needs of the main window.
struct FtpJobContext {
    MessageTarget MainWindow;          // where the thread posts
    MainExecutor* Executor = nullptr;  // runs the end handler in the main thread
    // The main window's log operation (main thread), for the connecting line.
    std::function<void(const std::string& text, int32_t colour)> ShowDataText;
    // Runs in the main thread when the upload thread has ended; sent tells
    // whether the server confirmed the file.
    std::function<void(bool sent)> Terminated;
};

class TFTP_Thread {
  public:
    MessageTarget MainWindow;
    std::string LocalFile;
    // The file holds an incomplete reading: it never replaces one on the server.
    bool KeepExisting = false;
    std::unique_ptr<FtpClient> FTP;
    std::string RemoteDir;
    std::string Host, User, Password;
    std::string TargetError;              // why the target could not be read: nothing is sent
    std::atomic<bool> Terminated{false};  // the stop request
    std::atomic<bool> Sent{false};        // the server confirmed the file
    // Why the file was not sent (the thread's red line); read once it has ended.
    std::string Failure;

    void Execute();
    // `name`, or for a file that must not replace one the first of name(1),
    // name(2), ... that the server does not have.
    std::string RemoteName(const std::string& name) const;
    void PostLog(const std::string& line, int32_t colour) const;
    void PostProgressInit(const std::string& caption, uint64_t maximum) const;
    void PostProgressPos(uint64_t position) const;
    // Progress of the transfer: bytes so far, in steps of 102 bytes.
    void FTPWork(int workMode, uint64_t count) const;
};

class T_FTP {
  public:
    // Builds the thread and its client, parses the target, logs it and starts
    // the thread. Main thread.
    T_FTP(const std::string& localFile, const std::string& target, bool keepExisting,
          FtpJobContext context);
    // Asks the thread to stop and waits for it (a transfer notices within 100 ms).
    ~T_FTP();
    T_FTP(const T_FTP&) = delete;
    T_FTP& operator=(const T_FTP&) = delete;

    // End handler, main thread.
    void FTPTerminate();
    // Runs in the main thread just before the context's Terminated for a file
    // the server did not confirm: which file and why.
    std::function<void(const std::string& localFile, const std::string& why)> Failed;
    bool Finished() const { return finished_; }
    // Waits for the thread; its end handler still runs through the executor.
    void Join();

    std::shared_ptr<TFTP_Thread> Thread;

  private:
    FtpJobContext context_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::thread worker_;
    bool finished_ = false;
};

// The program's upload jobs: none is lost and none outlives the program. Main
// thread only.
class FtpUploads {
  public:
    explicit FtpUploads(FtpJobContext context) : context_(std::move(context)) {}
    // Stops every upload still running and waits for it.
    ~FtpUploads();
    // `keepExisting`: the file holds an incomplete reading, which never replaces
    // a file of the same name on the server.
    void Start(const std::string& localFile, const std::string& target, bool keepExisting = false);
    // Stops every upload still running and waits for its thread; each one
    // reports its end (not sent) through the executor as usual.
    void Stop();
    // Jobs whose thread has not ended yet.
    int Pending() const;
    // Given to every job started from now on (T_FTP::Failed).
    std::function<void(const std::string& localFile, const std::string& why)> Failed;

  private:
    FtpJobContext context_;
    std::vector<std::unique_ptr<T_FTP>> jobs_;
};

}  // namespace qv
