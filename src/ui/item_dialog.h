#pragma once
// Adds an item to the retrieval queue, or edits one in place. Store validates and keeps the
// dialog open on a refusal; an edit is stored as typed.

#include <QDialog>
#include <optional>

class QComboBox;
class QLineEdit;

namespace kvx::ui {

class ItemDialog : public QDialog {
    Q_OBJECT
public:
    // index: the queue position of the item to edit; none to add a new one.
    explicit ItemDialog(std::optional<size_t> index, QWidget* parent = nullptr);

private:
    void Store();

    std::optional<size_t> index_;
    QLineEdit* url_;
    QLineEdit* baseUrl_;
    QComboBox* kind_;
    QLineEdit* retryCount_;
};

}  // namespace kvx::ui
