#pragma once
// The retrieval queue as a list model: the item count is taken when the page is filled, each
// row's URL is read from the queue (under the global lock, by position) only when it is drawn,
// so a queue of a million items opens at once and scrolls smoothly.

#include <QAbstractListModel>
#include <cstddef>

namespace kvx::ui {

class QueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Takes a new snapshot of the queue.
    void Reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    size_t count_ = 0;
};

}  // namespace kvx::ui
