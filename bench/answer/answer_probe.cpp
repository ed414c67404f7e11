// The updater's window during a whole run, pinged as a desktop pings it: a thread posts an event
// to the window every 20 ms, and the window's thread notes how late each arrives. The run is the
// real one (stop, download, verification, installation), in the folder given, whose settings file
// run.sh wrote. Prints the longest wait per step of the run and over all.
//
//   zlt_answer_probe FOLDER

#include "app/MainWindow.h"
#include "app/RunSettings.h"
#include "app/UpdateRun.h"
#include "platform/System.h"
#include "ui/Application.h"
#include "webupdater/WebUpdater.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using namespace zlt;

namespace {

qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000;
}

struct TPing : QEvent {
    static constexpr QEvent::Type Type = static_cast<QEvent::Type>(QEvent::User + 341);
    explicit TPing(qint64 ASent) : QEvent(Type), Sent(ASent) {}
    qint64 Sent;
};

// The longest wait and the count of pings, per step of the run as the window shows it.
class TProbe : public QObject {
public:
    explicit TProbe(app::TfrmMainUpdater_* AWindow) : FWindow(AWindow) {}

    // Delivered by the window's thread, like every event of the window.
    bool event(QEvent* AEvent) override {
        if (AEvent->type() != TPing::Type) return QObject::event(AEvent);
        const qint64 late = NowMs() - static_cast<TPing*>(AEvent)->Sent;
        if (late > 250 && !FWindow.isNull())
            QTextStream(stdout) << "late by " << late << " ms with "
                                << FWindow->wupPelmoraUpda->TransferState().Received << " of "
                                << FWindow->wupPelmoraUpda->TransferState().Expected << " bytes\n";
        TFigures& figures = FSteps[Step()];
        figures.Longest = std::max(figures.Longest, late);
        ++figures.Count;
        return true;
    }

    void Print() const {
        QTextStream out(stdout);
        qint64 longest = 0;
        for (const auto& [step, figures] : FSteps) {
            out << step << ": " << figures.Count << " pings, longest " << figures.Longest << " ms\n";
            longest = std::max(longest, figures.Longest);
        }
        out << "longest without an answer: " << longest << " ms\n";
    }

private:
    struct TFigures {
        qint64 Longest = 0;
        int Count = 0;
    };
    QString Step() const {
        if (FWindow.isNull()) return QStringLiteral("closing");
        const QProgressBar* bar = FWindow->pbrFormProgress;
        if (FWindow->Run().Installing()) return QStringLiteral("installation");
        if (bar->maximum() == 1000 || bar->maximum() == 0) return QStringLiteral("download");
        return QStringLiteral("other (start, stop, checks, trial)");
    }

    QPointer<app::TfrmMainUpdater_> FWindow;
    std::map<QString, TFigures> FSteps;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zlt_answer_probe FOLDER\n");
        return 2;
    }
    platform::SetExecutablePathOverride(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/updater"));
    app::ParamVersion = QStringLiteral("1.0");
    QApplication application(argc, argv);
    app::TUpdateRun run(app::TRunOptions{.DelayMs = 0, .ReasonShownMs = 0});
    auto* window = new app::TfrmMainUpdater_(run);
    TProbe probe(window);
    std::atomic<bool> stop{false};
    std::thread pinger([&] {
        while (!stop) {
            QCoreApplication::postEvent(&probe, new TPing(NowMs()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    window->show();
    QApplication::exec();
    stop = true;
    pinger.join();
    QCoreApplication::removePostedEvents(nullptr, TPing::Type);
    probe.Print();
    const app::TRunOutcome outcome = run.TakeOutcome();
    QTextStream(stdout) << "exit code " << app::ExitCodeValue(outcome.Code) << "\n";
    return app::ExitCodeValue(outcome.Code);
}
