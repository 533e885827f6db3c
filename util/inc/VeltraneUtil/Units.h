#pragma once

namespace Veltrane::units {

    /// The toolkit's system of units. Base units: millimetre, nanosecond, MeV, the positron
    /// charge, kelvin and radian; every quantity is stored as a double in these units, so
    /// multiply by a unit to store a value and divide by it to read one.

    constexpr double pi = 3.14159265358979323846;

    // Length.
    constexpr double millimeter = 1.0;
    constexpr double nanometer = 1e-6 * millimeter;
    constexpr double micrometer = 1e-3 * millimeter;
    constexpr double centimeter = 10.0 * millimeter;
    constexpr double meter = 1000.0 * millimeter;
    constexpr double nm = nanometer;
    constexpr double um = micrometer;
    constexpr double mm = millimeter;
    constexpr double cm = centimeter;
    constexpr double m = meter;
    constexpr double mm2 = mm * mm;
    constexpr double cm2 = cm * cm;
    constexpr double m2 = m * m;
    constexpr double mm3 = mm * mm * mm;
    constexpr double cm3 = cm * cm * cm;
    constexpr double m3 = m * m * m;

    // Time and frequency.
    constexpr double nanosecond = 1.0;
    constexpr double microsecond = 1e3 * nanosecond;
    constexpr double millisecond = 1e6 * nanosecond;
    constexpr double second = 1e9 * nanosecond;
    constexpr double ns = nanosecond;
    constexpr double us = microsecond;
    constexpr double ms = millisecond;
    constexpr double s = second;
    constexpr double hertz = 1.0 / second;
    constexpr double kilohertz = 1e3 * hertz;
    constexpr double megahertz = 1e6 * hertz;
    constexpr double Hz = hertz;
    constexpr double kHz = kilohertz;
    constexpr double MHz = megahertz;

    // Angle.
    constexpr double radian = 1.0;
    constexpr double degree = pi / 180.0 * radian;
    constexpr double rad = radian;
    constexpr double deg = degree;

    // Energy.
    constexpr double megaelectronvolt = 1.0;
    constexpr double electronvolt = 1e-6 * megaelectronvolt;
    constexpr double kiloelectronvolt = 1e-3 * megaelectronvolt;
    constexpr double gigaelectronvolt = 1e3 * megaelectronvolt;
    constexpr double eV = electronvolt;
    constexpr double keV = kiloelectronvolt;
    constexpr double MeV = megaelectronvolt;
    constexpr double GeV = gigaelectronvolt;

    // Charge.
    constexpr double eplus = 1.0;
    constexpr double e_SI = 1.602176634e-19; ///< positron charge in coulomb
    constexpr double coulomb = eplus / e_SI;
    constexpr double femtocoulomb = 1e-15 * coulomb;
    constexpr double fC = femtocoulomb;
    /// The charge of one electron.
    constexpr double electron_charge = -eplus;

    // Energy per charge.
    constexpr double joule = electronvolt / e_SI;
    constexpr double megavolt = megaelectronvolt / eplus;
    constexpr double kilovolt = 1e-3 * megavolt;
    constexpr double volt = 1e-6 * megavolt;
    constexpr double millivolt = 1e-3 * volt;
    constexpr double V = volt;
    constexpr double kV = kilovolt;
    constexpr double mV = millivolt;

    // Temperature.
    constexpr double kelvin = 1.0;

    // Derived quantities that the geometry and responses use.
    constexpr double ampere = coulomb / second;
    constexpr double picoampere = 1e-12 * ampere;
    constexpr double mm_per_us = mm / us;

} // namespace Veltrane::units
