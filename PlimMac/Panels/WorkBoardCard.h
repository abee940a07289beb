#pragma once
// WorkBoardCard: the work board's card panel. Each show() makes a new WorkBoardView over the shell's
// model (so every opening starts on "Work orders" with an empty composer) and opens the board beside
// the anchor (the stage's frame); Escape, a press outside, close() or opening it elsewhere close it.
// The board's actions go to `onAction`; `onClose` follows every close.
//
// Ownership: the shell keeps one for the life of the process; the model must outlive it. The card owns
// its panel and the current view. Threads: main thread only.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Panels/GlassPanel.h"
#include "PlimMac/Panels/WorkBoardView.h"

#include <functional>
#include <memory>

class WorkBoardCard final : public QObject {
    Q_OBJECT
public:
    explicit WorkBoardCard(WorkBoardModel& model, Platform::Clock& clock = Platform::Clock::shared(),
                           QObject* parent = nullptr);
    ~WorkBoardCard() override;

    std::function<void(const WorkBoardAction&)> onAction;
    std::function<void()> onClose;

    void show(const QRect& anchor);
    void close() { m_panel.close(); }
    [[nodiscard]] bool isOpen() const { return m_panel.isOpen(); }
    [[nodiscard]] GlassPanel& panel() { return m_panel; }
    // The view of the current opening; nothing before the first.
    [[nodiscard]] WorkBoardView* view() const { return m_view.get(); }

private:
    WorkBoardModel& m_model;
    GlassPanel m_panel;
    std::unique_ptr<WorkBoardView> m_view;
};
