// GoogleTest's Notification for a mingw runtime without std::mutex (its
// thread model is win32). The tests run on one thread; this only has to
// compile and to behave for a thread that is already notified.
#pragma once
#ifdef __cplusplus
#include <atomic>
namespace testing {
namespace internal {
class Notification {
 public:
  Notification() : notified_(false) {}
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_ = true; }
  void WaitForNotification() {
    while (!notified_) {
    }
  }

 private:
  std::atomic<bool> notified_;
};
}  // namespace internal
}  // namespace testing
#endif
