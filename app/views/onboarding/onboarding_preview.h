#pragma once
// The onboarding screen over a store held in memory: what the QML tests and
// the screenshots show it with. Knobs and records are properties QML reads.
#include "views/onboarding/onboarding_model.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class OnboardingPreview : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(orvel::OnboardingModel *model READ model CONSTANT)
  Q_PROPERTY(QStringList storeCalls READ storeCalls NOTIFY recordsChanged)
  Q_PROPERTY(int completedCount READ completedCount NOTIFY recordsChanged)
  Q_PROPERTY(QStringList openedLinks READ openedLinks NOTIFY recordsChanged)

public:
  explicit OnboardingPreview(QObject *parent = nullptr);
  ~OnboardingPreview() override;

  OnboardingModel *model() { return _model.get(); }
  QStringList storeCalls() const;
  int completedCount() const { return _completed; }
  QStringList openedLinks() const { return _opened; }

signals:
  void recordsChanged();

private:
  class Store;
  std::shared_ptr<Store> _store;
  std::unique_ptr<OnboardingModel> _model;
  int _completed = 0;
  QStringList _opened;
};

} // namespace orvel
