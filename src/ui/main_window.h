#pragma once
// The program's only top-level window.

#include <QWidget>

namespace kvx::ui {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace kvx::ui
