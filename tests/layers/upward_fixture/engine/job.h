#pragma once
// A job of the fixture.
