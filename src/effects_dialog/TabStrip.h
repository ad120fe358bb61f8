// A tab strip: a row of tabs over a framed body, and nothing else. Unlike a tab widget it
// holds no pages: its owner lays panels over the body and shows the one that belongs to the
// selected tab. Each tab carries a caption and a key, the name the owner looks it up by.
#pragma once

#include <QWidget>

class QTabBar;

class TabStrip : public QWidget {
    Q_OBJECT
public:
    explicit TabStrip(QWidget* parent = nullptr);

    void AddTab(const QString& caption, const QString& key);
    int Count() const;
    // The selected tab (0-based) and its key; -1 and an empty key when there is no tab.
    int SelectedIndex() const;
    QString SelectedKey() const;
    // Selects tab `index` without raising Click.
    void Select(int index);

    QTabBar* Tabs() const { return tabs_; }

signals:
    // The user selected a tab (by mouse or keyboard).
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTabBar* tabs_;
    bool quiet_ = false;
};
