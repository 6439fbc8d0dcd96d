#pragma once
// A background thread that never keeps the program waiting: its owner may wait
// for it with a time limit, and a thread that has not ended when its handle is
// dropped runs on detached until it ends or the process exits.
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace camaralumo {

class DaemonThread {
  public:
    // Starts `body` at once on a new thread, named `name` when not empty. A
    // failure escaping `body` is logged and ends the thread.
    DaemonThread(std::string name, std::function<void()> body);
    ~DaemonThread();
    DaemonThread(const DaemonThread&) = delete;
    DaemonThread& operator=(const DaemonThread&) = delete;

    bool alive() const;
    // Waits at most `seconds` for the thread to end; true when it has ended.
    bool join_for(double seconds);

    struct Done;

  private:
    std::shared_ptr<Done> done_;
    std::thread thread_;
};

}  // namespace camaralumo
