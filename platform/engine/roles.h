#pragma once
// Roles: what a controller of one game folder does for a controller of another folder that may
// not include it. The caller finds the role with Engine::FindObjectOfType<Role>() and gets an
// empty ref when the scene has no such controller.

namespace platform {

// The advertising controller (services/AdManager) as the game scenes use it.
class AdvertisingRole {
 public:
  virtual ~AdvertisingRole() = default;
  virtual void ShowBannerAd() = 0;
  virtual void HideBannerAd() = 0;
  virtual void ShowInterstitialAd() = 0;
  virtual void ShowRewardedVideo() = 0;
  virtual void ShowVideo() = 0;
};

// The single-player controller (puzzle/game) as the advertising controller rewards it.
class RewardedGiftRole {
 public:
  virtual ~RewardedGiftRole() = default;
  // A rewarded video has paid its reward: resume the lost game.
  virtual void RewardedVideoGift() = 0;
};

// The database manager (matchmaking/DBManager) as the single-player game reports progress to it.
class LevelUploadRole {
 public:
  virtual ~LevelUploadRole() = default;
  virtual void SetGameLevel(int level) = 0;
};

}  // namespace platform
