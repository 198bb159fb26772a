#pragma once
// Base objects of the class library: TObject, the event type, and TComponent
// with its owner and the "being read from a form resource" state.

#include <functional>

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }

  // True while the component's stored properties are being read (the form
  // resource state): setters store values but do no further work.
  bool Loading() const { return loading_; }
  // Marks the start and the end of reading stored properties.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded() { loading_ = false; }

 private:
  TComponent* owner_;
  bool loading_ = false;
};
