#include "server/web/web_publisher.h"

#include <utility>

namespace ostrel {

void CWebPublisher::Publish(std::shared_ptr<const WebSnapshot> snapshot) {
    {
        std::lock_guard lock(m_mutex);
        m_current.swap(snapshot);
    }
    // The previous snapshot (now in snapshot) is released here, outside the lock.
}

std::shared_ptr<const WebSnapshot> CWebPublisher::Current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

}  // namespace ostrel
