// The queue's rows, read from the live queue as they are drawn.
#include "ui/queue_model.h"

#include <algorithm>

#include "engine/display_text.h"
#include "model/queue.h"
#include "ui/control_binding.h"

namespace kvx::ui {

void QueueModel::Reload() {
    beginResetModel();
    count_ = static_cast<size_t>(std::max<int32_t>(QueueCount(), 0));
    endResetModel();
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(count_);
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= count_) {
        return {};
    }
    // A row the workers took meanwhile shows empty until the page is filled again.
    std::optional<std::string> url = QueueUrlAt(static_cast<size_t>(index.row()));
    if (!url) return QString();
    // Queued URLs come from pages and servers: shown escaped, with any password masked.
    return ToQt(ShownText(*url));
}

}  // namespace kvx::ui
