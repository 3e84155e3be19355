/*
 * Checks that a weak reference yields its owner while the owner lives and null afterwards, even
 * from a callback that outlives it. Invalidating early cuts off existing and later references
 * alike.
 */
#include "runtime/weak_ref.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tallix {
namespace {

struct Owner {
  int calls = 0;
  // Declared last, so it is destroyed first, before the other members go.
  WeakRefFactory<Owner> weak{this};
};

TEST(WeakRef, ReachesItsOwnerOnlyWhileItIsThere) {
  std::function<void()> callback;
  WeakRef<Owner> kept;
  {
    Owner owner;
    kept = owner.weak.ref();
    callback = [self = owner.weak.ref()] {
      if (auto* me = self.get()) ++me->calls;
    };
    callback();
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(kept.get(), &owner);
    EXPECT_TRUE(kept);
  }
  callback();  // the owner is gone: nothing is touched
  EXPECT_EQ(kept.get(), nullptr);
  EXPECT_FALSE(kept);
  EXPECT_FALSE(WeakRef<Owner>()) << "a reference to nothing";
}

TEST(WeakRef, InvalidatedBeforeTheOwnerGoes) {
  Owner owner;
  auto ref = owner.weak.ref();
  owner.weak.invalidate();
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(owner.weak.ref().get(), nullptr) << "and so is every later one";
}

}  // namespace
}  // namespace tallix
