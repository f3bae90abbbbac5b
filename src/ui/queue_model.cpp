#include "ui/queue_model.h"

#include "engine/display_text.h"
#include "engine/queue.h"
#include "ui/control_binding.h"

namespace kvx::ui {

void QueueModel::Reload() {
    beginResetModel();
    urls_ = QueueUrls();
    endResetModel();
}

int QueueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(urls_.size());
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= urls_.size()) {
        return {};
    }
    // Queued URLs come from pages and servers: shown escaped, with any password masked.
    return ToQt(ShownText(urls_[static_cast<size_t>(index.row())]));
}

}  // namespace kvx::ui
