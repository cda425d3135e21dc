// The test programs' precompiled headers: the common ones and GoogleTest,
// GoogleMock and QTest (when the program links it).
#pragma once

#include "VeltoPch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if __has_include(<QTest>)
#include <QSignalSpy>
#include <QTest>
#endif
