// CWebPublisher: hands the newest WebSnapshot from the thread that builds it
// (the server's, after each cycle and each change of the warnings) to the web
// server's thread. Publish swaps a shared pointer under a short lock; Current
// copies it under the same lock, so a reader keeps the snapshot it took for
// as long as it needs it while newer ones are published. Thread-safe; the
// lock is never held while a snapshot is built, read or destroyed.
#pragma once

#include <memory>
#include <mutex>

#include "server/web/web_snapshot.h"

namespace ostrel {

class CWebPublisher {
public:
    void Publish(std::shared_ptr<const WebSnapshot> snapshot);
    // The newest snapshot; null before the first Publish.
    std::shared_ptr<const WebSnapshot> Current() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const WebSnapshot> m_current;
};

}  // namespace ostrel
