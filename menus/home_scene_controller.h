#pragma once
// HomeSceneController: the menu. At the scene start it brings the database manager up to date
// (connect, promotion panel, sign-in, repair of a match left behind); taps on the menu's objects
// open scenes, the store, the promoted game, the benefits panel or a match search; a pause or
// resume ends a search in progress.

#include <string>

#include "platform/engine/behaviour.h"
#include "platform/engine/fields.h"
#include "platform/engine/ref.h"

namespace matchmaking {
class OnlineGameConnection;
}

namespace menus {

class HomeSceneController : public platform::Behaviour {
 public:
  // Where the benefits panel stands when shown and when hidden (world position).
  static constexpr platform::Vector3 kBenefitsShown{0, 0, -3};
  static constexpr platform::Vector3 kBenefitsHidden{10, 0, -3};

  std::string_view ClassName() const override { return "HomeSceneController"; }
  void VisitFields(platform::FieldVisitor& f) override;
  void Start() override;
  void Update() override;
  // Paused or resumed alike: clears the flag and ends a search whose window is shown.
  void OnApplicationPause(bool paused) override;

  // Set while the search window or the benefits panel covers the menu: menu taps are ignored.
  bool isSearchPlayer = false;
  platform::Ref<matchmaking::OnlineGameConnection> onlineGameConnection;

 private:
  // Connect, promotion panel, sign-in and repair; a failure is logged and the menu goes on.
  void BringDatabaseUpToDate();
  void HandleMenuTap(const std::string& tag);
  void MoveBenefits(platform::Vector3 to);
  bool SearchWindowShown() const;
};

}  // namespace menus
