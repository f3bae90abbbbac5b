#pragma once
// Adds an exclusion mask or edits one in place. Store runs the core's mask checks and keeps the
// dialog open on a refusal.

#include <QDialog>
#include <optional>

class QLineEdit;

namespace kvx::ui {

class MaskDialog : public QDialog {
    Q_OBJECT
public:
    // index: the list position of the mask to edit; none to add a new one.
    explicit MaskDialog(std::optional<size_t> index, QWidget* parent = nullptr);

private:
    void Paste();
    void Store();

    std::optional<size_t> index_;
    QLineEdit* mask_;
};

}  // namespace kvx::ui
