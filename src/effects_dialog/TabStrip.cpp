/*
 * Puts a tab bar above a painted frame and reports a change of tab through Click. The bar signals
 * changes made by the program as well as by the user, so AddTab and Select raise quiet_ around
 * their calls and the connected lambda emits nothing meanwhile.
 */
#include "effects_dialog/TabStrip.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

TabStrip::TabStrip(QWidget* parent) : QWidget(parent), tabs_(new QTabBar(this)) {
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->move(2, 0);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int) {
        if (!quiet_) emit Click();
    });
}

void TabStrip::AddTab(const QString& caption, const QString& key) {
    const bool wasQuiet = quiet_;
    quiet_ = true;  // the first tab added becomes current: not a user's choice
    const int i = tabs_->addTab(caption);
    tabs_->setTabData(i, key);
    // No layout manages the bar, so it has to be given its new width here.
    tabs_->resize(tabs_->sizeHint());
    quiet_ = wasQuiet;
    update();
}

int TabStrip::Count() const { return tabs_->count(); }

int TabStrip::SelectedIndex() const { return tabs_->currentIndex(); }

QString TabStrip::SelectedKey() const {
    const int i = tabs_->currentIndex();
    return i < 0 ? QString() : tabs_->tabData(i).toString();
}

void TabStrip::Select(int index) {
    // Restoring the earlier value, not false, keeps an enclosing quiet section quiet.
    const bool wasQuiet = quiet_;
    quiet_ = true;
    tabs_->setCurrentIndex(index);
    quiet_ = wasQuiet;
}

void TabStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    tabs_->resize(tabs_->sizeHint());
}

void TabStrip::paintEvent(QPaintEvent*) {
    // The body: the frame a tab widget draws around its pages, joined to the selected tab.
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.tabBarSize = tabs_->size();
    option.tabBarRect = tabs_->geometry();
    // tabRect counts from the bar's corner; adding pos() gives this widget's coordinates.
    option.selectedTabRect = tabs_->tabRect(tabs_->currentIndex()).translated(tabs_->pos());
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // With a bar 24 high and an overlap of 2, the frame starts at 22, under the tabs' lower edge.
    option.rect = rect().adjusted(0, tabs_->height() - overlap, 0, 0);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
}
