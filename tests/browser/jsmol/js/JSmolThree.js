// Stand-in part of the JSmol viewer: notes that the page loaded it.
window.__jsmol && window.__jsmol.parts.push("js/JSmolThree.js");
