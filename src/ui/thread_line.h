#pragma once
// One worker thread's line in the main window: its status text drawn over a bar of its
// transfer. The bar runs indeterminate while the job connects and while a body of unknown
// length arrives; it is empty when the slot has no job. GUI thread only.
//
// Assistive tools hear the line's text as its name (the tip when the line is empty), the tip
// as its description, and the transfer as a value in per mille.

#include <QProgressBar>
#include <QString>

#include "platform/frontend.h"

namespace kvx::ui {

class ThreadLine : public QProgressBar {
    Q_OBJECT
public:
    // The bar's scale: a transfer's share in per mille fits every 32-bit length.
    static constexpr int kScale = 1000;

    explicit ThreadLine(QWidget* parent = nullptr);

    void SetLineText(const QString& text);
    QString LineText() const { return lineText_; }
    void SetProgress(const TransferProgress& progress);
    TransferProgress Progress() const { return progress_; }
    bool Indeterminate() const { return maximum() == 0; }

    // What is painted: the line's text, cut with an ellipsis where the bar ends.
    QString text() const override;

private:
    QString lineText_;
    TransferProgress progress_;
};

}  // namespace kvx::ui
