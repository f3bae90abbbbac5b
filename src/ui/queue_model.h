#pragma once
// The retrieval queue as a list model: a snapshot of the items' URLs taken under the global
// lock, converted for display only when a row is drawn, so a queue of 100,000 items opens at
// once and scrolls smoothly.

#include <QAbstractListModel>
#include <string>
#include <vector>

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
    std::vector<std::string> urls_;
};

}  // namespace kvx::ui
